#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Names of PCI vendors and devices from the pci.ids database, the file lspci reads.
namespace platform::sysinfo {

struct PciNames {
  std::optional<std::string> vendor;
  std::optional<std::string> device;
};

// Where Debian keeps the database, below the file-system root `root`.
std::filesystem::path PciIdsPath(const std::filesystem::path& root);

// The names listed for the vendor and for its device; a name the database lacks (or a database
// that cannot be read) stays empty.
PciNames LookUpPciNames(const std::filesystem::path& database, uint16_t vendor_id, uint16_t device_id);

}  // namespace platform::sysinfo
