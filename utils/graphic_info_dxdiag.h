#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

// The display-device report of the graphics detection: written in the text layout of the
// DirectX diagnostic tool's report and read back into one record per display device.

// One display device of the report; texts in UTF-8, as they stand after the label's colon
// (leading blank included).
struct GraphicCardInfo {
  std::string card_name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;

  bool operator==(const GraphicCardInfo&) const = default;
};

// The executable file name with every ".exe" replaced by "_" ("setup.exe" gives "setup_"); the
// report file is this prefix followed by "dxdiag.log".
std::wstring MakeDxdiagLogPrefix(const std::wstring& exe_name);

// The devices of a report: the lines after the one naming "Display Devices" up to the one naming
// "Sound Devices". A device opens at "Card name:" and is complete at "Driver Date/Size:" (its
// date cut before the first comma); a field a device does not list keeps the previous one's.
std::vector<GraphicCardInfo> ParseDxdiagReport(std::istream& report);

// Writes the report of the display adapters under `system_root` (/sys and the files the report
// needs) to <temporary folder>/<prefix>dxdiag.log, where it stays, and parses it. `cards` becomes
// the devices found; it is left empty when the report cannot be written or read.
void GetDxdiagDisplayDevices(std::vector<GraphicCardInfo>& cards, const std::wstring& exe_name,
                             const std::filesystem::path& system_root);
