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

  // Opens the lock file, creating it when missing. Anything but a regular file in its place (a
  // link, a FIFO, a folder) is refused without waiting.
  bool Open(const std::filesystem::path& path);
  // True when no other holder exists; the lock is then held exclusively until Share.
  bool TryFirst();
  // Holds the lock shared, waiting while a first holder is between TryFirst and Share: at most
  // kSharePatienceMs, longer than a first holder's reset may take (its busy time-out); a holder
  // that keeps it exclusive longer is not one of ours.
  bool Share();
  static constexpr int kSharePatienceMs = 6000;

 private:
  int fd_ = -1;
};

}  // namespace Tolvex
