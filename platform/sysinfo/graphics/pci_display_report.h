#pragma once

#include <filesystem>

// A display-device report in the text layout of the DirectX diagnostic tool's report ("dxdiag /t"),
// made from sysfs, for code that reads such reports.
namespace platform::sysinfo {

// Writes (replacing) the report of ListPciDisplayDevices(root) to `report`: a "Display Devices"
// section with one block per adapter ("Card name:", "Manufacturer:", "Device Key:", "Location:",
// "Driver Name:", "Driver Version:", "Driver Date/Size:"), then a "Sound Devices" section heading.
// False when the file cannot be written.
bool WritePciDisplayReport(const std::filesystem::path& report, const std::filesystem::path& root);

}  // namespace platform::sysinfo
