#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one way in which the reporting SDK's own code logs: a scoped message that names its level,
// function and (by default) its source file and line, collects text, and is queued to the SDK log
// (logger.h) when it goes out of scope. While the SDK log is off, nothing is built or queued.
//
//   LogStream(kReportLogError, "RequestStorage::Init") << "db init error:" << text;
namespace Tolvex {

class LogStream {
 public:
  LogStream(int level, const char* function, const char* file = __builtin_FILE(), int line = __builtin_LINE());
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& operator<<(std::string_view text);  // UTF-8 text, appended as it is
  LogStream& operator<<(uint64_t number);        // decimal

 private:
  int level_;
  const char* function_;
  const char* file_;
  int line_;
  int thread_id_;
  std::string text_;
};

}  // namespace Tolvex
