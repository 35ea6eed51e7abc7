#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "utils/detached_threads.h"

// The reporting facade's own threads: the deferred reports and the warm-up. They run detached,
// but are counted, so that shut-down can wait for them (within a bound) before it stops the
// SDK, rather than let them run into the process's static destruction.
namespace reporting {

class ReportThreads {
 public:
  // The process's set; never destroyed, so a thread that outlives the wait still finds it.
  static ReportThreads& Instance();

  // Runs `work` on a new detached thread, counted until it returns; an exception `work` throws
  // ends it quietly. False, running nothing, once shut-down has begun (nothing would wait for
  // the thread any more) or when no thread can be made.
  bool Start(std::function<void()> work);

  // Waits until no counted thread runs; false when `bound` passed first.
  bool WaitIdle(std::chrono::milliseconds bound);

  // Marks the process as shutting down, then WaitIdle.
  bool StopAndWait(std::chrono::milliseconds bound);

  // Waits `duration` for shut-down to begin; true when it began (at once, or during the wait).
  bool StoppingWithin(std::chrono::milliseconds duration);

 private:
  ReportThreads() = default;
  bool Stopping();

  utils::DetachedThreads threads_;
  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;  // guarded by mutex_
};

}  // namespace reporting
