/*
 * Implements the cross-process condition from a named semaphore, a named lock and a shared count
 * of announced sleepers. A waiter adds itself to the count under the lock, then releases its outer
 * mutex and sleeps on the semaphore. A broadcast posts once for each counted sleeper and zeroes
 * the count. A sleeper that was not woken takes itself out of the count again. A region_invalid
 * thrown from shared memory is passed on only after the lock is released.
 */
#include "ipc/condition.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "ipc/names.h"
#include "ipc/shared_access.h"

namespace ipc {
namespace {

namespace named = platform::named;

// Adds `delta` in 32-bit two's complement: a count written by another process may be anything.
int32_t add(int32_t value, int32_t delta) {
  // Wrapping through unsigned avoids signed overflow: add(INT32_MAX, 1) yields INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

bool condition::open(std::string_view name, bool global) {
  close();
  if (!sem_.open(names::condition_semaphore(name), 0) || !lock_.open(names::condition_lock(name)) ||
      !shm_.acquire(names::condition_count(name), names::condition_count_size, global)) {
    close();
    return false;
  }
  return true;
}

void condition::close() {
  sem_.close();
  lock_.close();
  shm_.release();
}

bool condition::valid() const { return sem_.valid() && lock_.valid() && shm_.valid(); }

int32_t* condition::count() const { return static_cast<int32_t*>(shm_.get()); }

bool condition::wait(mutex& outer, uint32_t timeout_ms, bool* relocked) {
  if (relocked != nullptr) *relocked = true;
  if (!valid() || !outer.valid()) return false;
  int32_t& sleepers = *count();
  if (!lock_.lock(lock_patience_ms)) return false;
  try {
    const int32_t announced = shared::load(sleepers);
    // A negative count is treated as damaged and restarted at 1.
    shared::store(sleepers, announced < 0 ? 1 : add(announced, 1));
  } catch (const region_invalid&) {
    lock_.unlock();
    throw;
  }
  lock_.unlock();

  // Releasing `outer` and starting to sleep are two steps here; a broadcast that comes between
  // them has posted the semaphore already, so the wait returns at once and nothing is lost.
  const std::chrono::milliseconds timeout =
      timeout_ms == infinite ? named::kInfinite : std::chrono::milliseconds(timeout_ms);
  // From here `outer` is handed over, so it counts as released until it is relocked.
  if (relocked != nullptr) *relocked = false;
  const named::WaitResult result =
      named::SignalObjectAndWait(*outer.native(), *sem_.native(), timeout);
  // A failed wait on a faulted semaphore means its region shrank.
  if (result == named::WaitResult::kFailed && sem_.native()->faulted()) throw region_invalid();
  const bool signalled = result == named::WaitResult::kSignalled;
  const bool locked = outer.lock(lock_patience_ms);
  if (relocked != nullptr) *relocked = locked;
  // If the lock cannot be had within the patience, the count stays one too high.
  if (!signalled && lock_.lock(lock_patience_ms)) {
    try {
      shared::store(sleepers, add(shared::load(sleepers), -1));
    } catch (const region_invalid&) {
      lock_.unlock();
      throw;
    }
    lock_.unlock();
  }
  // Woken but unable to relock `outer` still reports false.
  return signalled && locked;
}

bool condition::broadcast() {
  if (!valid() || !lock_.lock(lock_patience_ms)) return false;
  int32_t& sleepers = *count();
  bool posted = false;
  try {
    if (const int32_t waiting = shared::load(sleepers); waiting > 0) {
      // With 70000 counted, 65536 posts are made.
      posted = sem_.post(std::min(waiting, max_wakeups));
      shared::store(sleepers, 0);
    }
  } catch (const region_invalid&) {
    lock_.unlock();
    throw;
  }
  // Unlocks whether or not the post succeeded.
  const bool unlocked = lock_.unlock();
  return posted && unlocked;
}

}  // namespace ipc
