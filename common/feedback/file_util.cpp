/*
 * Owns file descriptors and creates and writes files in the diagnosis module's manner: exclusive
 * creation relative to a folder descriptor, and writes that go on until every byte is written.
 */
#include "common/feedback/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace diagnosis {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its number as if
  // it were still open.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int CreateExclusive(int folder_fd, const std::string& name) {
  return ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so a descriptor that accepts nothing cannot keep
    // the loop running forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace diagnosis
