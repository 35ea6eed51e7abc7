#include "tolvex_sdk/src/report/storage_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace Tolvex {

StorageLock::~StorageLock() {
  if (fd_ >= 0) close(fd_);
}

bool StorageLock::Open(const std::filesystem::path& path) {
  // Read-only is enough for flock, and lets processes of other users share the lock.
  fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  return fd_ >= 0;
}

bool StorageLock::TryFirst() {
  int result;
  while ((result = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

bool StorageLock::Share() {
  int result;
  while ((result = flock(fd_, LOCK_SH)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace Tolvex
