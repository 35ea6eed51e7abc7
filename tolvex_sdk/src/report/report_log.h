#pragma once

#include <string_view>

// Where the reporting code's diagnostic messages go. The SDK's own log file attaches itself here
// as the sink; until a sink is set, messages are dropped.
namespace Tolvex {

// Levels as the SDK log shows them: 1 "Info", 2 "Warn", 3 "Error".
inline constexpr int kReportLogInfo = 1;
inline constexpr int kReportLogWarn = 2;
inline constexpr int kReportLogError = 3;

// One message with the place it was made at (source file, function, line).
using ReportLogSink = void (*)(int level, const char* file, const char* function, int line, std::string_view text);

// Sets (or, with nullptr, removes) the sink. Safe to call while other threads log.
void SetReportLogSink(ReportLogSink sink);

// Hands one message to the sink, if there is one.
void ReportLog(int level, std::string_view text, const char* function = __builtin_FUNCTION(),
               const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace Tolvex
