#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ipc/condition.h"
#include "ipc/mutex.h"

namespace ipc {

// Where threads of any process sleep until something they wait for may have happened: a
// condition and the mutex that makes "check, then sleep" atomic with respect to broadcasts.
class waiter {
 public:
  // `global` chooses the namespace of the condition's count region.
  explicit waiter(bool global = true) : global_(global) {}
  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  // Clears the quit flag and opens the condition and the mutex of the waiter `name`. True when
  // both are open.
  bool open(std::string_view name);
  void close();
  bool valid() const { return cond_.valid() && lock_.valid(); }

  // Wakes every sleeper of this waiter in every process. It passes through the waiter's mutex
  // first, so a thread that has made its attempt but not yet gone to sleep gets to sleep first.
  bool broadcast();
  // Makes every wait on this waiter in this process, sleeping now or later, return true instead
  // of sleeping (again), until the waiter is opened again; returns once this process's sleepers
  // have left. Sleepers of other processes wake, retry and sleep again.
  void quit_waiting();

  bool global() const { return global_; }

 private:
  friend bool wait_for(waiter& w, const std::function<bool()>& attempt, uint32_t timeout_ms);

  condition cond_;
  mutex lock_;
  std::atomic<bool> quit_{false};
  std::atomic<int> sleeping_{0};  // threads of this process in the sleeping phase of wait_for
  bool global_;
};

// Waits until `attempt` (a ring operation that never blocks) succeeds. With time-out 0 it makes
// exactly one attempt and touches no named object. Otherwise it makes up to 33 attempts, yielding
// between them, and then sleeps on the waiter between attempts, keeping one deadline for the
// whole call: it returns by the time-out whatever the waiter's shared objects hold. A waiter
// whose objects cannot be used is polled instead (an attempt every millisecond). False when the
// time-out passes; true on success or when the waiter was told to quit. Throws region_invalid
// when one of the waiter's objects has shrunk.
bool wait_for(waiter& w, const std::function<bool()>& attempt, uint32_t timeout_ms);

}  // namespace ipc
