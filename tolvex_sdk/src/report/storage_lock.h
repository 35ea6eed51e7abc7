#pragma once

#include <filesystem>

// How the processes that share one request store learn whether they are the first of their
// kind: each holds a shared flock on a lock file beside the database for as long as its store is
// open. One that can take the lock exclusively is alone, so rows marked "running" by earlier
// processes are orphans it may reset.
namespace Tolvex {

class StorageLock {
 public:
  StorageLock() = default;
  StorageLock(const StorageLock&) = delete;
  StorageLock& operator=(const StorageLock&) = delete;
  ~StorageLock();  // releases the lock

  // Opens the lock file, creating it when missing (a link in its place is refused).
  bool Open(const std::filesystem::path& path);
  // True when no other holder exists; the lock is then held exclusively until Share.
  bool TryFirst();
  // Holds the lock shared, waiting while a first holder is between TryFirst and Share.
  bool Share();

 private:
  int fd_ = -1;
};

}  // namespace Tolvex
