#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace ipc {

// Runs work items on detached threads, at most `max` at once. An exception that escapes an item
// ends only that item. Must outlive every thread it started (the bus keeps its limits for the
// life of the process).
class ThreadLimit {
 public:
  explicit ThreadLimit(size_t max) : max_(max) {}
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

  // Starts `work` once fewer than `max` items run, waiting for a free place for as long as
  // `stopped` returns false (it is asked every 100 ms). False when `stopped` came first or no
  // thread could be started.
  bool Start(std::function<void()> work, const std::function<bool()>& stopped);

  // Waits up to `timeout` until no item runs; true when none does.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  void Finish();

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;
};

}  // namespace ipc
