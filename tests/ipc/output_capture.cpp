/*
 * Redirects the given descriptor into an anonymous temporary file until Finish, which flushes,
 * restores the saved duplicate and reads the file back into text_; the destructor calls Finish to
 * restore the descriptor on every exit.
 */
#include "tests/ipc/output_capture.h"

#include <unistd.h>

#include <stdexcept>

namespace ipctest {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Flushing every stdio stream first keeps text buffered earlier out of the capture.
  std::fflush(nullptr);
  file_ = std::tmpfile();
  if (file_ == nullptr) throw std::runtime_error("cannot capture the output");
  saved_ = dup(fd_);
  if (saved_ < 0 || dup2(fileno(file_), fd_) < 0) {
    if (saved_ >= 0) close(saved_);
    std::fclose(file_);
    throw std::runtime_error("cannot capture the output");
  }
}

OutputCapture::~OutputCapture() { Finish(); }

std::string OutputCapture::Finish() {
  if (file_ == nullptr) return text_;
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  std::rewind(file_);
  char chunk[512];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text_.append(chunk, n);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

}  // namespace ipctest
