#include "reporting/report_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace reporting {

ReportThreads& ReportThreads::Instance() {
  static auto* const threads = new ReportThreads;
  return *threads;
}

bool ReportThreads::Start(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // A reporting thread never takes the process down; the work has nothing to report to.
      }
      Finished();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    Finished();
    return false;
  }
}

void ReportThreads::Finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

bool ReportThreads::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return running_ == 0; });
}

bool ReportThreads::StopAndWait(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  return WaitIdle(bound);
}

bool ReportThreads::StoppingWithin(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace reporting
