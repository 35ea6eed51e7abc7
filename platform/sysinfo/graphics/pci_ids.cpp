#include "platform/sysinfo/graphics/pci_ids.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace platform::sysinfo {
namespace {

// An entry line reads "<4 hex digits>  <name>" after its indentation.
std::optional<std::pair<uint16_t, std::string>> ParseEntry(std::string_view line) {
  if (line.size() < 7 || line.substr(4, 2) != "  ") return std::nullopt;
  uint16_t id = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + 4, id, 16);
  if (error != std::errc() || end != line.data() + 4) return std::nullopt;
  return std::make_pair(id, std::string(line.substr(6)));
}

}  // namespace

std::filesystem::path PciIdsPath(const std::filesystem::path& root) { return root / "usr/share/misc/pci.ids"; }

PciNames LookUpPciNames(const std::filesystem::path& database, uint16_t vendor_id, uint16_t device_id) {
  PciNames names;
  std::ifstream in(database, std::ios::binary);
  std::string line;
  // Vendors start at column 0, their devices follow indented by one tab, sub-systems by two.
  // The device classes ("C xx") come after all vendors.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (names.vendor || line.starts_with("C ")) break;
      const auto entry = ParseEntry(line);
      if (entry && entry->first == vendor_id) names.vendor = entry->second;
    } else if (names.vendor && line.size() > 1 && line[1] != '\t') {
      const auto entry = ParseEntry(std::string_view(line).substr(1));
      if (entry && entry->first == device_id) {
        names.device = entry->second;
        break;
      }
    }
  }
  return names;
}

}  // namespace platform::sysinfo
