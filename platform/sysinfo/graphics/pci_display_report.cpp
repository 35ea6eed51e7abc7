/*
 * Writes a plain-text report of the display adapters in the layout of a diagnostic tool: a heading
 * between dashed rules, a block of right-aligned fields per adapter, then an empty sound-devices
 * heading. The whole text is built before the file is opened.
 */
#include "platform/sysinfo/graphics/pci_display_report.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/graphics/pci_display_devices.h"

namespace platform::sysinfo {
namespace {

void AppendHeading(std::string& text, std::string_view title) {
  // The rules match the title's length: 15 dashes for "Display Devices".
  const std::string rule(title.size(), '-');
  fmt::format_to(std::back_inserter(text), "{}\n{}\n{}\n", rule, title, rule);
}

// Labels are right-aligned in one column, as the diagnostic tool writes them.
void AppendField(std::string& text, std::string_view label, std::string_view value) {
  // Labels are padded to 20 columns, and empty values print as "Unknown".
  fmt::format_to(std::back_inserter(text), "{:>20}: {}\n", label, value.empty() ? "Unknown" : value);
}

std::string FormatReport(const std::vector<PciDisplayDevice>& devices) {
  std::string text;
  AppendHeading(text, "Display Devices");
  for (const PciDisplayDevice& device : devices) {
    AppendField(text, "Card name", device.device_name);
    AppendField(text, "Manufacturer", device.vendor_name);
    AppendField(text, "Device Key",
                fmt::format("Enum\\PCI\\VEN_{:04X}&DEV_{:04X}", device.vendor_id, device.device_id));
    AppendField(text, "Location", device.address);
    AppendField(text, "Driver Name", device.driver);
    AppendField(text, "Driver Version", device.driver_version);
    // Linux drivers carry no release date.
    AppendField(text, "Driver Date/Size", fmt::format("Unknown, {} bytes", device.driver_size));
    text += "\n";
  }
  AppendHeading(text, "Sound Devices");
  return text;
}

}  // namespace

bool WritePciDisplayReport(const std::filesystem::path& report, const std::filesystem::path& root) {
  const std::string text = FormatReport(ListPciDisplayDevices(root));
  std::ofstream out(report, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // close flushes the text, so a failed open, write or flush all show as fail() and give false.
  return !out.fail();
}

}  // namespace platform::sysinfo
