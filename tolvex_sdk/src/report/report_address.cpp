/*
 * Reads the reporting service's address from the process settings once and keeps it for the life
 * of the process; a setting that does not parse is logged and kept as nullopt.
 */
#include "tolvex_sdk/src/report/report_address.h"

#include <charconv>

#include "platform/fs/settings.h"
#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"

namespace Tolvex {

std::optional<ReportAddress> ParseReportAddress(std::string_view text) {
  ReportAddress address;
  // The last colon splits host from port: "a:b:80" gives host "a:b" and port 80. With no colon the
  // whole text is the host and the default port stays.
  const size_t colon = text.rfind(':');
  address.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // "host:" and "host:80x" fail, and so do ports 0 and 65536.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 1 ||
        address.port > 65535) {
      return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

const std::optional<ReportAddress>& ReportServiceAddress() {
  // Never destroyed: a report sent while the process ends still reads it.
  static const auto* const address = new std::optional<ReportAddress>([] {
    const std::string& text = platform::fs::CurrentSettings().report_addr;
    auto parsed = ParseReportAddress(text);
    if (!parsed) {
      LogStream(kReportLogError, "Tolvex::ReportServiceAddress")
          << "ZERIVIVO_REPORT_ADDR is not host or host:port: " << text;
    }
    return parsed;
  }());
  return *address;
}

}  // namespace Tolvex
