#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The machine's display adapters as the kernel lists them in sysfs.
namespace platform::sysinfo {

struct PciDisplayDevice {
  std::string address;  // PCI address, "0000:01:00.0"
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  std::string vendor_name;  // from pci.ids, a built-in name for the main graphics vendors, or "Vendor 10de"
  std::string device_name;  // from pci.ids, or "Device 1c82"
  bool boot_vga = false;    // the adapter the firmware showed its console on
  std::string driver;       // the kernel driver bound to it; empty when none is
  // The driver module's own version, or the kernel's release for a driver without one; empty
  // when no driver is bound or nothing can be read.
  std::string driver_version;
  uint64_t driver_size = 0;  // size of the loaded module in bytes; 0 when not known
};

// Every PCI device of base class 0x03 (display controller) under <root>/sys/bus/pci/devices,
// the adapter the firmware booted with first, then in address order. Names come from
// <root>/usr/share/misc/pci.ids, module facts from <root>/sys/module and the kernel release
// from <root>/proc/sys/kernel/osrelease. Empty when the tree cannot be read.
std::vector<PciDisplayDevice> ListPciDisplayDevices(const std::filesystem::path& root);

}  // namespace platform::sysinfo
