#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::fs {

// Settings of the Linux build, taken from the environment once per process.
struct Settings {
  std::filesystem::path root = "/";                  // ZERIVIVO_ROOT
  std::optional<std::string> service_base;           // ZERIVIVO_SERVICE_BASE
  std::string report_addr;                           // ZERIVIVO_REPORT_ADDR (host:port)
  std::optional<std::filesystem::path> ca_file;      // ZERIVIVO_CA_FILE
  std::optional<std::filesystem::path> report_pubkey;  // ZERIVIVO_REPORT_PUBKEY
};

// Host of the reporting service when ZERIVIVO_REPORT_ADDR is unset. Under the reserved
// .invalid domain, so a stray run never reaches a real host.
inline constexpr const char* kDefaultReportAddr = "report.zerivivo.invalid:8081";

// Reads the variables now (empty values count as unset).
Settings ReadSettingsFromEnvironment();

// The settings of this process, read on first use and kept.
const Settings& CurrentSettings();

}  // namespace platform::fs
