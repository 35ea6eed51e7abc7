#include "utils/detached_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace utils {

bool DetachedThreads::Start(std::function<void()> work, const std::function<bool()>& stopped) {
  {
    std::unique_lock lock(mutex_);
    if (stopped()) return false;
    while (running_ >= max_) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (stopped()) return false;
    }
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // Ends only this item; each owner's Start says why nothing more is done with it.
      }
      Finish();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    Finish();
    return false;
  }
}

bool DetachedThreads::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return running_ == 0; });
}

void DetachedThreads::Finish() {
  // Notified under the lock: once a waiter sees no item running, the owner may go away.
  std::lock_guard lock(mutex_);
  --running_;
  changed_.notify_all();
}

}  // namespace utils
