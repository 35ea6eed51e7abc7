#include "ipc/waiter.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "ipc/names.h"
#include "ipc/shared_access.h"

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
  if (lock_.lock(condition::lock_patience_ms)) lock_.unlock();
  return cond_.broadcast();
}

void waiter::quit_waiting() {
  quit_ = true;
  // A broadcast posts one wake-up per announced sleeper, and whichever sleeper comes first takes
  // it: a sleeper of another process that wakes, retries and sleeps again can take the one meant
  // for a thread of this process, which would then sleep out its whole time-out. So broadcast
  // until this process's sleepers have seen the flag.
  do {
    try {
      broadcast();
    } catch (const region_invalid&) {
      // The sleepers poll the flag when the waiter's objects are gone.
    }
    std::this_thread::yield();
  } while (sleeping_ > 0);
}

namespace {

using clock = std::chrono::steady_clock;

// Wake-ups in a row without success before each further wake-up costs a 1 ms pause: a semaphore
// whose count never runs down (written by someone outside the protocol) must not make a wait spin.
constexpr int kFreeWakeups = 16;
constexpr auto kPollPause = std::chrono::milliseconds(1);

// Milliseconds left until `deadline`, rounded up, so that a wait never ends before it.
uint32_t left_ms(clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, infinite - 1));
}

// Attempts every kPollPause until the deadline: for a waiter whose objects cannot be used.
bool poll(const std::atomic<bool>& quit, const std::function<bool()>& attempt,
          clock::time_point deadline) {
  for (;;) {
    if (quit || attempt()) return true;
    if (clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace

bool wait_for(waiter& w, const std::function<bool()>& attempt, uint32_t timeout_ms) {
  if (timeout_ms == 0) return attempt();
  const clock::time_point deadline = timeout_ms == infinite
                                         ? clock::time_point::max()
                                         : clock::now() + std::chrono::milliseconds(timeout_ms);

  constexpr int kSpinningAttempts = 33;
  for (int k = 0; k < kSpinningAttempts; ++k) {
    if (attempt()) return true;
    if (k + 1 < kSpinningAttempts) std::this_thread::yield();
  }

  if (!w.valid() || !w.lock_.lock(left_ms(deadline))) return poll(w.quit_, attempt, deadline);
  ++w.sleeping_;
  bool held = true;
  struct leave {
    waiter& w;
    bool& held;
    ~leave() {
      if (held) w.lock_.unlock();
      --w.sleeping_;
    }
  } on_exit{w, held};

  for (int wakeups = 0;; ++wakeups) {
    if (w.quit_ || attempt()) return true;
    const uint32_t left = left_ms(deadline);
    if (left == 0) return false;
    if (wakeups >= kFreeWakeups) std::this_thread::sleep_for(kPollPause);
    if (!w.cond_.wait(w.lock_, left, &held)) {
      if (clock::now() >= deadline) return false;
      // Not a time-out: the waiter's objects failed (or the mutex could not be had back).
      if (held) w.lock_.unlock();
      held = false;
      return poll(w.quit_, attempt, deadline);
    }
  }
}

}  // namespace ipc
