/*
 * Lists display adapters by walking the PCI device folders of a sysfs tree below a given root and
 * keeping those whose base class is 0x03. Each device takes its ids from sysfs files, its names
 * from pci.ids with built-in and formatted fallbacks, its driver from the driver link, and the
 * driver's version and size from the module folder. Unreadable files give empty strings or zero
 * rather than errors. The list is sorted boot adapter first.
 */
#include "platform/sysinfo/graphics/pci_display_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>

#include "platform/sysinfo/graphics/pci_ids.h"

namespace fs = std::filesystem;

namespace platform::sysinfo {
namespace {

// The first line of a small sysfs or procfs file; empty when it cannot be read.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // A missing file leaves the stream failed and the line empty.
  std::getline(in, line);
  return line;
}

// A number as sysfs writes it: hexadecimal with "0x" for ids and classes, decimal for sizes.
std::optional<uint64_t> ReadNumber(const fs::path& file, int base) {
  std::string text = ReadLine(file);
  // sysfs writes "0x030000"; from_chars takes no prefix, so it is cut off first.
  if (base == 16 && text.starts_with("0x")) text.erase(0, 2);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Only text without leading digits fails; trailing text is ignored, so "12ab" in base 10 reads
  // as 12.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Vendor names for the makers the graphics detection tells apart, for machines without pci.ids.
std::optional<std::string> BuiltInVendorName(uint16_t vendor_id) {
  switch (vendor_id) {
    case 0x10de: return "NVIDIA Corporation";
    case 0x1002: return "Advanced Micro Devices, Inc. [AMD/ATI]";
    case 0x8086: return "Intel Corporation";
    case 0x5143: return "Qualcomm Inc.";
    case 0x17cb: return "Qualcomm Technologies, Inc";
    case 0x1414: return "Microsoft Corporation";
    default: return std::nullopt;
  }
}

std::string DriverOf(const fs::path& device) {
  std::error_code ec;
  // The link points at the driver's folder, whose last component is the driver name.
  const fs::path target = fs::read_symlink(device / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

void AddDriverFacts(const fs::path& root, PciDisplayDevice& device) {
  if (device.driver.empty()) return;
  const fs::path module = root / "sys/module" / device.driver;
  device.driver_version = ReadLine(module / "version");
  // Drivers without a version file fall back to the running kernel's release.
  if (device.driver_version.empty()) device.driver_version = ReadLine(root / "proc/sys/kernel/osrelease");
  device.driver_size = ReadNumber(module / "coresize", 10).value_or(0);
}

}  // namespace

std::vector<PciDisplayDevice> ListPciDisplayDevices(const fs::path& root) {
  std::vector<PciDisplayDevice> devices;
  std::error_code ec;
  // With the error_code form, an unreadable folder gives no entries instead of throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "sys/bus/pci/devices", ec)) {
    const fs::path& path = entry.path();
    const std::optional<uint64_t> pci_class = ReadNumber(path / "class", 16);
    // The class holds base class, subclass and interface, one byte each: 0x030200 >> 16 is 0x03
    // and is kept, while 0x020000 is skipped.
    if (!pci_class || (*pci_class >> 16) != 0x03) continue;

    PciDisplayDevice device;
    device.address = path.filename().string();
    device.vendor_id = static_cast<uint16_t>(ReadNumber(path / "vendor", 16).value_or(0));
    device.device_id = static_cast<uint16_t>(ReadNumber(path / "device", 16).value_or(0));
    const PciNames names = LookUpPciNames(PciIdsPath(root), device.vendor_id, device.device_id);
    // Names fall back from pci.ids to the built-in table to "Vendor 10de", always four lower-case
    // hex digits.
    device.vendor_name = names.vendor.value_or(
        BuiltInVendorName(device.vendor_id).value_or(fmt::format("Vendor {:04x}", device.vendor_id)));
    device.device_name = names.device.value_or(fmt::format("Device {:04x}", device.device_id));
    device.boot_vga = ReadLine(path / "boot_vga") == "1";
    device.driver = DriverOf(path);
    AddDriverFacts(root, device);
    devices.push_back(std::move(device));
  }
  std::sort(devices.begin(), devices.end(), [](const PciDisplayDevice& a, const PciDisplayDevice& b) {
    // Boot adapters sort before the others; ties go by address, compared as text.
    if (a.boot_vga != b.boot_vga) return a.boot_vga;
    return a.address < b.address;
  });
  return devices;
}

}  // namespace platform::sysinfo
