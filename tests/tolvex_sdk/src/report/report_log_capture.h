#pragma once

#include <string>
#include <vector>

// Catches what the reporting code logs, for tests that check a message was written.
namespace report_test {

void CaptureReportLog();                // installs the capturing sink
std::vector<std::string> CapturedLog();  // "<level> <text>" lines so far
bool LogContains(const std::string& text);

}  // namespace report_test
