#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/tool/feedback/feedback_info.h"

// The feedback-group request: asks the maker's gateway which feedback group the windows show
// (the group may depend on the error the user met). Blocks for the duration of the request
// (bounded by the HTTP client's time-outs), so the windows run it on a thread of their own; it
// touches no shared state besides reading the run's error code and the registry.

inline constexpr char kGroupCfgPath[] = "/pczuqopen/pczuq_recall";

// The request body: compact JSON with sorted keys, the error code as a decimal string, an empty
// scene sent as "unkown" (the service's spelling) and a new GUID as the request id.
std::string BuildGroupCfgRequest(std::string_view scene, int32_t error_code);

// The header lines of the request, in the order they are sent.
std::vector<std::string> GroupCfgHeaderLines(const std::string& body);

// The group for scene "installer" and the run's current error code, from the gateway's test
// address when "api_debug_mode" is set, else production. A failed request keeps the built-in
// group; an unusable answer keeps what was read before the fault (a readable number with an
// unreadable or non-https link gives the new number and the built-in link). Each failure is
// logged once.
FeedbackInfo FetchXKGroupCfg();
