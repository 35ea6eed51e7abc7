#pragma once

#include <string_view>

namespace Tolvex {
class TolvexRequest;
}

namespace utils {

// One SDK log line (level 1) about a request at the moment `tag` names: "<tag>, event_code=...,
// log_id=..., event_time=..., report_count=<attempts>". Missing parameters show as empty text.
void LogRequest(std::string_view tag, const Tolvex::TolvexRequest& request);

}  // namespace utils
