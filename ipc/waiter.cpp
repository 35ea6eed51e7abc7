#include "ipc/waiter.h"

#include <string>
#include <thread>

#include "ipc/names.h"

namespace ipc {

bool waiter::open(std::string_view name) {
  quit_ = false;
  if (!cond_.open(names::waiter_condition(name), global_)) return false;
  if (!lock_.open(names::waiter_lock(name))) {
    cond_.close();
    return false;
  }
  return true;
}

void waiter::close() {
  cond_.close();
  lock_.close();
}

bool waiter::broadcast() {
  if (lock_.lock()) lock_.unlock();
  return cond_.broadcast();
}

void waiter::quit_waiting() {
  quit_ = true;
  // A broadcast posts one wake-up per announced sleeper, and whichever sleeper comes first takes
  // it: a sleeper of another process that wakes, retries and sleeps again can take the one meant
  // for a thread of this process, which would then sleep out its whole time-out. So broadcast
  // until this process's sleepers have seen the flag.
  do {
    broadcast();
    std::this_thread::yield();
  } while (sleeping_ > 0);
}

bool wait_for(waiter& w, const std::function<bool()>& attempt, uint32_t timeout_ms) {
  if (timeout_ms == 0) return attempt();

  constexpr int kSpinningAttempts = 33;
  for (int k = 0; k < kSpinningAttempts; ++k) {
    if (attempt()) return true;
    if (k + 1 < kSpinningAttempts) std::this_thread::yield();
  }

  if (!w.lock_.lock()) return false;
  ++w.sleeping_;
  bool result = true;
  while (!w.quit_ && !attempt()) {
    if (!w.cond_.wait(w.lock_, timeout_ms)) {
      result = false;
      break;
    }
  }
  w.lock_.unlock();
  --w.sleeping_;
  return result;
}

}  // namespace ipc
