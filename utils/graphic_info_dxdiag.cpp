/*
 * Writes the display-device report to the temporary folder and reads it back line by line into
 * records. GetDxdiagDisplayDevices names the file from the executable, has the platform write it,
 * then gives the stream to ParseDxdiagReport. ParseDxdiagReport skips lines until the display
 * section, opens a record at a card name, fills its fields and stores it at the driver date line.
 */
#include "utils/graphic_info_dxdiag.h"

#include <fstream>

#include "platform/sysinfo/graphics/pci_display_report.h"
#include "utils/client_paths.h"
#include "utils/text.h"

namespace {

// "Driver Date/Size: 1/1/2020, 123 bytes" gives " 1/1/2020, 123 bytes"; a line with no colon gives
// empty text.
std::string AfterFirstColon(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

bool Has(const std::string& line, const char* label) { return utils::ContainsNoCase(line, std::string(label)); }

}  // namespace

std::wstring MakeDxdiagLogPrefix(const std::wstring& exe_name) { return utils::ReplaceAll(exe_name, L".exe", L"_"); }

std::vector<GraphicCardInfo> ParseDxdiagReport(std::istream& report) {
  std::vector<GraphicCardInfo> cards;
  std::string line;
  bool in_section = false;
  GraphicCardInfo card;
  // Keeps field lines that come before any "Card name:" out of the record, and stops one device
  // from being stored twice.
  bool open = false;
  while (std::getline(report, line)) {
    // Reports saved on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_section) {
      // The heading line itself is used up; matching ignores case and may hit anywhere in the
      // line.
      in_section = Has(line, "Display Devices");
      continue;
    }
    if (Has(line, "Card name:")) {
      card.card_name = AfterFirstColon(line);
      open = true;
    } else if (Has(line, "Manufacturer:")) {
      if (open) card.manufacturer = AfterFirstColon(line);
    } else if (Has(line, "Driver Version:")) {
      if (open) card.driver_version = AfterFirstColon(line);
    } else if (Has(line, "Driver Date/Size:")) {
      if (open) {
        const std::string date = AfterFirstColon(line);
        // With no comma, find gives npos and substr keeps the whole text.
        card.driver_date = date.substr(0, date.find(','));
        cards.push_back(card);
        open = false;
      }
    } else if (Has(line, "Sound Devices")) {
      break;
    }
  }
  return cards;
}

void GetDxdiagDisplayDevices(std::vector<GraphicCardInfo>& cards, const std::wstring& exe_name,
                             const std::filesystem::path& system_root) {
  // Cleared first, so each early return leaves it empty.
  cards.clear();
  const std::filesystem::path temp = ClientPaths::GetTempDir(0);
  if (temp.empty()) return;
  const std::filesystem::path report = temp / utils::WideToUtf8(MakeDxdiagLogPrefix(exe_name) + L"dxdiag.log");
  if (!platform::sysinfo::WritePciDisplayReport(report, system_root)) return;
  std::ifstream in(report, std::ios::binary);
  if (!in) return;
  cards = ParseDxdiagReport(in);
}
