/*
 * Start counts a place under the mutex, waiting on the condition while all are taken, and runs the
 * item on a detached thread that calls Finish; Finish gives the place back and wakes Start and
 * WaitIdle.
 */
#include "ipc/thread_limit.h"

#include <system_error>
#include <thread>

namespace ipc {

bool ThreadLimit::Start(std::function<void()> work, const std::function<bool()>& stopped) {
  {
    std::unique_lock lock(mutex_);
    while (running_ >= max_) {
      if (stopped()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // A handler that throws loses only its own packet.
      }
      Finish();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // No thread started, so the place counted above is given back.
    Finish();
    return false;
  }
}

bool ThreadLimit::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void ThreadLimit::Finish() {
  std::lock_guard lock(mutex_);
  --running_;
  changed_.notify_all();
}

}  // namespace ipc
