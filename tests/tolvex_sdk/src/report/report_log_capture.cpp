/*
 * Replaces the report log sink with Capture, which appends "<level> <text>" lines to a list
 * guarded by a mutex and drops the file, function and line arguments. Tests then read back or
 * search that list, and CaptureReportLog must run before the logging it is meant to catch.
 */
#include "tests/tolvex_sdk/src/report/report_log_capture.h"

#include <fmt/format.h>

#include <mutex>

#include "tolvex_sdk/src/report/report_log.h"

namespace report_test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void Capture(int level, const char*, const char*, int, std::string_view text) {
  std::lock_guard lock(g_mutex);
  g_lines.push_back(fmt::format("{} {}", level, text));
}

}  // namespace

void CaptureReportLog() { Tolvex::SetReportLogSink(&Capture); }

std::vector<std::string> CapturedLog() {
  std::lock_guard lock(g_mutex);
  // The list is returned as a copy made under the lock, so callers such as LogContains scan it
  // without holding the mutex.
  return g_lines;
}

bool LogContains(const std::string& text) {
  for (const std::string& line : CapturedLog()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace report_test
