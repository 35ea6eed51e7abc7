#include "ipc/condition.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "ipc/names.h"

namespace ipc {
namespace {

namespace named = platform::named;

// Adds `delta` in 32-bit two's complement: a count written by another process may be anything.
int32_t add(int32_t value, int32_t delta) {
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

bool condition::wait(mutex& outer, uint32_t timeout_ms) {
  if (!valid() || !outer.valid()) return false;
  std::atomic_ref<int32_t> sleepers(*count());
  if (!lock_.lock()) return false;
  const int32_t announced = sleepers.load();
  sleepers.store(announced < 0 ? 1 : add(announced, 1));
  lock_.unlock();

  // Releasing `outer` and starting to sleep are two steps here; a broadcast that comes between
  // them has posted the semaphore already, so the wait returns at once and nothing is lost.
  const std::chrono::milliseconds timeout =
      timeout_ms == infinite ? named::kInfinite : std::chrono::milliseconds(timeout_ms);
  const bool signalled = named::SignalObjectAndWait(*outer.native(), *sem_.native(), timeout) ==
                         named::WaitResult::kSignalled;
  const bool relocked = outer.lock();
  if (!signalled && lock_.lock()) {
    sleepers.store(add(sleepers.load(), -1));
    lock_.unlock();
  }
  return signalled && relocked;
}

bool condition::broadcast() {
  if (!valid() || !lock_.lock()) return false;
  std::atomic_ref<int32_t> sleepers(*count());
  bool posted = false;
  if (const int32_t waiting = sleepers.load(); waiting > 0) {
    posted = sem_.post(std::min(waiting, max_wakeups));
    sleepers.store(0);
  }
  const bool unlocked = lock_.unlock();
  return posted && unlocked;
}

}  // namespace ipc
