/*
 * Keeps one process-wide sink in an atomic function pointer and passes each message to it, or
 * drops the message when no sink is set.
 */
#include "tolvex_sdk/src/report/report_log.h"

#include <atomic>

namespace Tolvex {
namespace {

std::atomic<ReportLogSink> g_sink{nullptr};

}  // namespace

void SetReportLogSink(ReportLogSink sink) { g_sink.store(sink); }

void ReportLog(int level, std::string_view text, const char* function, const char* file, int line) {
  // The pointer is loaded once per message, so a sink swapped at the same moment is never
  // half-read.
  if (ReportLogSink sink = g_sink.load()) sink(level, file, function, line, text);
}

}  // namespace Tolvex
