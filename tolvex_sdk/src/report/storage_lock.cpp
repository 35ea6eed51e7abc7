#include "tolvex_sdk/src/report/storage_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Tolvex {

StorageLock::~StorageLock() {
  if (fd_ >= 0) close(fd_);
}

bool StorageLock::Open(const std::filesystem::path& path) {
  // Read-only is enough for flock, and lets processes of other users share the lock. O_NONBLOCK:
  // a FIFO planted under the name must not stall the open; it is refused below.
  fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    errno = EINVAL;
    return false;
  }
  return true;
}

bool StorageLock::TryFirst() {
  int result;
  while ((result = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

bool StorageLock::Share() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSharePatienceMs);
  for (;;) {
    if (flock(fd_, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EINTR && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace Tolvex
