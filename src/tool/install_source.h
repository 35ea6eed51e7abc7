#pragma once

#include <string>

// Fields of the install configuration's JSON text (GlobalConfig::install_source), read afresh at
// every call. A text that is not JSON, or not an object, has none of them. Nothing throws.

// "report_info" as compact JSON text (an object stays an object, a string keeps its quotes);
// empty when absent.
std::string GetInstallSourceReportInfo();
// "extra_info" in the same form.
std::string GetInstallSourceExtraInfo();
// The string "apk_channel" of the object whose JSON text "extra_info" holds; empty when that is
// absent, not an object, or the value is not a string.
std::string GetInstallSourceApkChannel();
