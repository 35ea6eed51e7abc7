/*
 * Appends JSON values to a file as single lines, holding a mutex so that lines from different
 * threads are never interleaved.
 */
#include "tools/zvservices/json_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zvservices {

// O_TRUNC empties an existing file, and O_NOFOLLOW makes the open fail if the path is a symlink,
// which then throws below.
JsonLines::JsonLines(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644)) {
  if (fd_ < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
}

JsonLines::~JsonLines() { ::close(fd_); }

void JsonLines::Append(const nlohmann::json& line) {
  // Requests may carry bytes that are not UTF-8; they are written replaced.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  size_t written = 0;
  // A write may take fewer bytes than asked, so loop until the whole line is out, retrying on
  // EINTR.
  while (written < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // On a zero or failed write, the rest of the line is dropped and reported on stderr instead of
    // throwing.
    if (n <= 0) {
      std::cerr << "zvservices: writing a log line failed: " << std::strerror(errno) << std::endl;
      return;
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace zvservices
