/*
 * Keeps a robust, process-shared, recursive pthread mutex inside a named SharedObject. Create and
 * Open both go through SharedObject::Acquire with a Layout whose accept checks the magic; Create
 * also gives it initialise and discard steps. `held_` counts the ownership taken through this
 * handle: Wait adds to it, Release takes from it, and Close unlocks whatever is left. Each touch
 * of the mapped mutex runs inside GuardedAccess, and a false from it is treated as the memory
 * being gone.
 */
#include "platform/named/mutex.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/named/deadline.h"
#include "platform/named/fault_guard.h"

namespace platform::named {
namespace {

// The contents of a mutex's named object.
struct MutexState {
  uint32_t magic;
  pthread_mutex_t mutex;
};

constexpr uint32_t kMutexMagic = 0x7a764d58;  // "zvMX"

int InitialiseMutex(MutexState* state, bool lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int err = pthread_mutex_init(&state->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Locking right after init, inside Acquire's creation step, is what makes `initially_owned`
  // atomic: no other thread can reach the mutex first.
  if (err == 0 && lock) err = pthread_mutex_lock(&state->mutex);
  // The magic is written last, and only on success, so a failed initialisation leaves memory that
  // MutexLayout's accept rejects.
  if (err == 0) state->magic = kMutexMagic;
  return err;
}

// Size and recognition of an existing mutex; creation adds the initialisation.
detail::Layout MutexLayout() {
  detail::Layout layout;
  layout.size = sizeof(MutexState);
  layout.accept = [](const void* memory) {
    // Only the magic is checked; the size comes from layout.size.
    return static_cast<const MutexState*>(memory)->magic == kMutexMagic;
  };
  return layout;
}

Opened<Mutex> FromObject(Opened<detail::SharedObject>& opened) {
  Opened<Mutex> result;
  result.already_existed = opened.already_existed;
  result.error = std::move(opened.error);
  return result;
}

}  // namespace

Opened<Mutex> Mutex::Create(std::string_view name, bool initially_owned) {
  bool owned = false;
  detail::Layout layout = MutexLayout();
  // `owned` is set only by this step, so it stays false when an existing mutex is opened instead.
  layout.initialise = [&](void* memory) {
    const int err = InitialiseMutex(static_cast<MutexState*>(memory), initially_owned);
    owned = err == 0 && initially_owned;
    return err;
  };
  // A fresh mutex that lost the race for its name is unmapped: leave no lock in this thread's
  // robust list pointing into it.
  layout.discard = [&](void* memory) {
    if (owned) pthread_mutex_unlock(&static_cast<MutexState*>(memory)->mutex);
    owned = false;
  };
  Opened<detail::SharedObject> opened =
      detail::SharedObject::Acquire(name, layout, detail::Disposition::kCreateOrOpen);
  Opened<Mutex> result = FromObject(opened);
  // A fresh mutex owned by this thread starts with a count of 1, so destroying the handle unlocks
  // it once.
  if (opened.object) result.object.emplace(Mutex(std::move(*opened.object), owned ? 1 : 0));
  return result;
}

Opened<Mutex> Mutex::Open(std::string_view name) {
  Opened<detail::SharedObject> opened =
      detail::SharedObject::Acquire(name, MutexLayout(), detail::Disposition::kOpenExisting);
  Opened<Mutex> result = FromObject(opened);
  if (opened.object) result.object.emplace(Mutex(std::move(*opened.object), 0));
  return result;
}

Mutex::Mutex(Mutex&& other) noexcept
    : object_(std::move(other.object_)), held_(other.held_.exchange(0)) {}

Mutex& Mutex::operator=(Mutex&& other) noexcept {
  if (this != &other) {
    // Releases the ownership counted on the old object before it is replaced.
    Close();
    object_ = std::move(other.object_);
    held_ = other.held_.exchange(0);
  }
  return *this;
}

Mutex::~Mutex() { Close(); }

void Mutex::Close() {
  // A moved-from or empty handle has nothing mapped.
  if (object_.data() == nullptr) return;
  int held = held_.exchange(0);
  bool unlocked = true;
  // Unlocks once per counted ownership and stops at the first failed or faulting unlock. For
  // example, with held 2 and both unlocks succeeding, held ends at 0 and the mapping closes
  // normally; if the second unlock fails, held stays 1 and the memory is kept.
  while (held > 0 && GuardedAccess([&] { unlocked = pthread_mutex_unlock(native()) == 0; }) &&
         unlocked) {
    --held;
  }
  // Also when the file shrank: the thread's robust list may still point into the mapping.
  if (held > 0) object_.CloseKeepingMemory();
}

pthread_mutex_t* Mutex::native() const { return &static_cast<MutexState*>(object_.data())->mutex; }

WaitResult Mutex::Wait(std::chrono::milliseconds timeout) {
  int err = 0;
  // Computed before the call, so the timeout counts from entry.
  const timespec deadline = detail::MonotonicDeadline(timeout);
  const bool mapped = GuardedAccess([&] {
    // A finite wait runs on the monotonic clock, so changes to the wall clock do not shorten or
    // stretch it.
    err = timeout == kInfinite ? pthread_mutex_lock(native())
                               : pthread_mutex_clocklock(native(), CLOCK_MONOTONIC, &deadline);
  });
  if (!mapped) return WaitResult::kFailed;
  switch (err) {
    // Recursive: each successful wait counts one more ownership that must be released.
    case 0: ++held_; return WaitResult::kSignalled;
    case EOWNERDEAD:
      // The owner died holding it: we own it now; mark it usable again.
      if (!GuardedAccess([&] { pthread_mutex_consistent(native()); })) return WaitResult::kFailed;
      ++held_;
      return WaitResult::kAbandoned;
    case ETIMEDOUT: return WaitResult::kTimeout;
    default: return WaitResult::kFailed;
  }
}

bool Mutex::Release() {
  int err = 0;
  // pthread_mutex_unlock fails when the caller does not own this mutex, and `held_` is then left
  // alone.
  if (!GuardedAccess([&] { err = pthread_mutex_unlock(native()); }) || err != 0) return false;
  int held = held_.load();
  // Counts down but never below zero: an unlock can succeed for ownership taken through another
  // handle of the same mutex, which this handle never counted.
  while (held > 0 && !held_.compare_exchange_weak(held, held - 1)) {
  }
  return true;
}

}  // namespace platform::named
