#include "tolvex_sdk/src/report/utils/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace Tolvex {

std::string ReadWholeFile(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof(buffer), static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

bool ReplaceFileContent(int fd, const std::string& content) {
  if (ftruncate(fd, 0) != 0) return false;
  for (size_t done = 0; done < content.size();) {
    const ssize_t put = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace Tolvex
