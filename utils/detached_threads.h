#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>

namespace utils {

// Runs work items on detached threads and counts them until they return, so that an owner can
// wait (within a bound) for the ones still running; optionally at most `max` at once. An
// exception that escapes an item ends only that item (each owner says why that is right for its
// work). Must outlive every thread it started.
class DetachedThreads {
 public:
  explicit DetachedThreads(size_t max = std::numeric_limits<size_t>::max()) : max_(max) {}
  DetachedThreads(const DetachedThreads&) = delete;
  DetachedThreads& operator=(const DetachedThreads&) = delete;

  // Starts `work` unless `stopped` returns true; while `max` items run it waits for a free
  // place for as long as `stopped` stays false (asking it every 100 ms). `stopped` is asked
  // under the same lock that counts the item, so an owner that sets its stop flag and then
  // calls WaitIdle waits for every item Start accepted. False when `stopped` came first or no
  // thread could be started.
  bool Start(std::function<void()> work, const std::function<bool()>& stopped);

  // Waits up to `bound` until no item runs; true when none does.
  bool WaitIdle(std::chrono::milliseconds bound);

 private:
  void Finish();

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;  // guarded by mutex_
};

}  // namespace utils
