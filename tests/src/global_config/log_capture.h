#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "utils/logger.h"

namespace testsupport {

// Opens the process's logger on a log file of its own; Text closes the log and returns what
// was written to it.
class LogCapture {
 public:
  explicit LogCapture(const std::string& name) { Logger::Instance().Open(name); }
  ~LogCapture() { Logger::Instance().Close(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() {
    Logger::Instance().Close();
    std::ifstream in(Logger::Instance().path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace testsupport
