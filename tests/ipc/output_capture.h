#pragma once

#include <cstdio>
#include <string>

namespace ipctest {

// Catches what this process writes to standard output or standard error (file descriptor 1 or
// 2) from construction until Finish. Keep test assertions out of the window: they print too.
class OutputCapture {
 public:
  explicit OutputCapture(int fd);
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture();

  // Ends the capture (once) and returns what was written.
  std::string Finish();

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace ipctest
