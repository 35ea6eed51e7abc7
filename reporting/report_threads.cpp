#include "reporting/report_threads.h"

#include <utility>

namespace reporting {

ReportThreads& ReportThreads::Instance() {
  static auto* const threads = new ReportThreads;
  return *threads;
}

bool ReportThreads::Start(std::function<void()> work) {
  // A reporting thread never takes the process down; the work has nothing to report to, so an
  // exception it throws ends it quietly.
  return threads_.Start(std::move(work), [this] { return Stopping(); });
}

bool ReportThreads::WaitIdle(std::chrono::milliseconds bound) { return threads_.WaitIdle(bound); }

bool ReportThreads::StopAndWait(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  // Start asks Stopping under the lock that counts its thread, so every thread it accepted is
  // counted by now.
  return threads_.WaitIdle(bound);
}

bool ReportThreads::StoppingWithin(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool ReportThreads::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace reporting
