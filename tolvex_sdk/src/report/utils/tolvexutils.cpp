/*
 * Writes one info-level line about a request to the SDK log. Param looks up an optional request
 * parameter and yields an empty view when it is absent, so a missing log_id or event_time prints
 * as nothing.
 */
#include "tolvex_sdk/src/report/utils/tolvexutils.h"

#include <string>

#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"

namespace utils {
namespace {

std::string_view Param(const Tolvex::TolvexRequest& request, const std::string& key) {
  const auto found = request.params.find(key);
  // The view points into the request's own map, so it is only valid while `request` is alive and
  // unchanged; LogRequest uses it within a single statement.
  return found == request.params.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

void LogRequest(std::string_view tag, const Tolvex::TolvexRequest& request) {
  Tolvex::LogStream(Tolvex::kReportLogInfo, "utils::LogRequest")
      << tag << ", event_code=" << request.event_code << ", log_id=" << Param(request, "log_id")
      << ", event_time=" << Param(request, "event_time") << ", report_count=" << uint64_t{request.report_count};
}

}  // namespace utils
