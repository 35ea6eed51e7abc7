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
  // Written over the old content, then cut to length: truncating to zero first would make ext4
  // flush the file at its close (its guard for files replaced by truncation), which costs
  // milliseconds on every call.
  for (size_t done = 0; done < content.size();) {
    const ssize_t put = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return ftruncate(fd, static_cast<off_t>(content.size())) == 0;
}

}  // namespace Tolvex
