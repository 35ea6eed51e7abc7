#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the reporting service listens: ZERIVIVO_REPORT_ADDR as "host" or "host:port".
namespace Tolvex {

inline constexpr int kReportServicePort = 8081;

struct ReportAddress {
  std::string host;
  int port = kReportServicePort;

  bool operator==(const ReportAddress&) const = default;
};

// "host" (port 8081) or "host:port" with a port of 1-65535; nullopt for an empty host or a
// port that is not such a number.
std::optional<ReportAddress> ParseReportAddress(std::string_view text);

// The address from the process's settings, parsed once; nullopt (logged once) when the setting
// is not a valid address, so that every send fails rather than going somewhere unintended.
const std::optional<ReportAddress>& ReportServiceAddress();

}  // namespace Tolvex
