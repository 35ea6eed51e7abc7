/*
 * Guards one flag with a mutex. Set and clear wake every waiter, and each waiter rechecks the flag
 * itself.
 */
#include "segdl/event.h"

#include <chrono>

namespace segdl {

Event::Event(bool initially_set) : flag_(initially_set) {}

void Event::set() {
  std::lock_guard lock(mutex_);
  flag_ = true;
  cond_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  flag_ = false;
  cond_.notify_all();
}

bool Event::isSet() const {
  std::lock_guard lock(mutex_);
  return flag_;
}

bool Event::wait(int64_t timeout_ms) const {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when the flag is already set and ignores spurious wake-ups.
  cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return flag_; });
  return flag_;
}

}  // namespace segdl
