/*
 * Turns the PCI display devices under the environment's system root into adapter records and name
 * lists. The vendor is found by building a Windows-style hardware id from the PCI ids and matching
 * that id against a marker table.
 */
#include "common/feedback/display_adapters.h"

#include <fmt/format.h>

#include <set>

#include "common/feedback/diagnosis_environment.h"
#include "platform/sysinfo/graphics/pci_display_devices.h"
#include "utils/text.h"

namespace diagnosis {

std::vector<AdapterInfo> EnumDisplayAdapters() {
  std::vector<AdapterInfo> adapters;
  for (const platform::sysinfo::PciDisplayDevice& device :
       platform::sysinfo::ListPciDisplayDevices(CurrentEnvironment()->system_root)) {
    AdapterInfo adapter;
    adapter.name = utils::Utf8ToWide(device.device_name);
    // Each id is written as four upper-case hex digits, so vendor 0x10de with device 0x1c82 gives
    // "PCI\VEN_10DE&DEV_1C82", which matches the upper-case markers.
    const std::string hardware_id = fmt::format("PCI\\VEN_{:04X}&DEV_{:04X}", device.vendor_id, device.device_id);
    adapter.vendor = GetGpuVendorFromHardwareId(utils::Utf8ToWide(hardware_id));
    adapter.driver_version = utils::Utf8ToWide(device.driver_version);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

int GetGpuVendorFromHardwareId(const std::wstring& hardware_id) {
  static constexpr std::pair<const wchar_t*, int> kVendors[] = {
      {L"VEN_10DE", kGpuVendorNvidia},
      {L"VEN_1002", kGpuVendorAmd},
      {L"VEN_8086", kGpuVendorIntel},
      {L"VEN_5143", kGpuVendorQualcomm},
  };
  for (const auto& [marker, vendor] : kVendors) {
    if (hardware_id.find(marker) != std::wstring::npos) return vendor;
  }
  return kGpuVendorOther;
}

std::vector<std::string> DisplayAdapterNames(NameEncoding encoding) {
  // The set drops duplicate names, for example those of two identical cards, and returns the names
  // in byte order.
  std::set<std::string> names;
  for (const AdapterInfo& adapter : EnumDisplayAdapters()) {
    names.insert(encoding == NameEncoding::kUtf8 ? utils::WideToUtf8(adapter.name) : utils::WideToAnsi(adapter.name));
  }
  return {names.begin(), names.end()};
}

}  // namespace diagnosis
