#include "platform/named/semaphore.h"

#include <fmt/format.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/named/deadline.h"
#include "platform/named/fault_guard.h"

namespace platform::named {
namespace detail {

// The contents of a semaphore's named object. Releases are serialised by `release_lock` so that
// checking against the maximum and adding is one step; waits only take counts away, which cannot
// make a checked release exceed the maximum.
struct SemaphoreState {
  uint32_t magic;
  int32_t maximum;
  pthread_mutex_t release_lock;
  sem_t semaphore;
};

}  // namespace detail

namespace {

using detail::SemaphoreState;

constexpr uint32_t kSemaphoreMagic = 0x7a765346;  // "zvSF"
// Releases hold the release lock only for a few instructions; the bound stops a peer that keeps it.
constexpr auto kReleaseLockPatience = std::chrono::seconds(5);

int InitialiseSemaphore(SemaphoreState* state, int32_t initial, int32_t maximum) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int err = pthread_mutex_init(&state->release_lock, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0) return err;
  if (sem_init(&state->semaphore, 1, static_cast<unsigned>(initial)) != 0) return errno;
  state->maximum = maximum;
  state->magic = kSemaphoreMagic;
  return 0;
}

// Accepts an existing semaphore and reads its maximum, which a peer wrote and so is checked.
bool AcceptSemaphore(const void* memory, int32_t* maximum) {
  const auto* state = static_cast<const SemaphoreState*>(memory);
  if (state->magic != kSemaphoreMagic) return false;
  const int32_t value = state->maximum;
  if (value < 1 || value > SEM_VALUE_MAX) return false;
  *maximum = value;
  return true;
}

}  // namespace

Opened<Semaphore> Semaphore::Create(std::string_view name, int32_t initial, int32_t maximum) {
  Opened<Semaphore> result;
  if (maximum < 1 || maximum > SEM_VALUE_MAX || initial < 0 || initial > maximum) {
    result.error = Error{ErrorCode::kInvalidArgument, 0,
                         fmt::format("named object {:?}: semaphore counts {} of {} are not allowed",
                                     name, initial, maximum)};
    return result;
  }
  int32_t actual_maximum = maximum;
  detail::Layout layout;
  layout.size = sizeof(SemaphoreState);
  layout.initialise = [&](void* memory) {
    return InitialiseSemaphore(static_cast<SemaphoreState*>(memory), initial, maximum);
  };
  layout.accept = [&](const void* memory) { return AcceptSemaphore(memory, &actual_maximum); };
  Opened<detail::SharedObject> opened =
      detail::SharedObject::Acquire(name, layout, detail::Disposition::kCreateOrOpen);
  result.already_existed = opened.already_existed;
  result.error = std::move(opened.error);
  if (opened.object) result.object.emplace(Semaphore(std::move(*opened.object), actual_maximum));
  return result;
}

Opened<Semaphore> Semaphore::Open(std::string_view name) {
  int32_t maximum = 0;
  detail::Layout layout;
  layout.size = sizeof(SemaphoreState);
  layout.accept = [&](const void* memory) { return AcceptSemaphore(memory, &maximum); };
  Opened<detail::SharedObject> opened =
      detail::SharedObject::Acquire(name, layout, detail::Disposition::kOpenExisting);
  Opened<Semaphore> result;
  result.already_existed = opened.already_existed;
  result.error = std::move(opened.error);
  if (opened.object) result.object.emplace(Semaphore(std::move(*opened.object), maximum));
  return result;
}

SemaphoreState* Semaphore::state() const { return static_cast<SemaphoreState*>(object_.data()); }

WaitResult Semaphore::Wait(std::chrono::milliseconds timeout) {
  sem_t* semaphore = &state()->semaphore;
  const timespec deadline = detail::MonotonicDeadline(timeout);
  for (;;) {
    int result = 0;
    int err = 0;
    const bool mapped = GuardedAccess([&] {
      result = timeout == kInfinite ? sem_wait(semaphore)
                                    : sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
      err = errno;
    });
    if (!mapped) return WaitResult::kFailed;
    if (result == 0) return WaitResult::kSignalled;
    if (err == ETIMEDOUT) return WaitResult::kTimeout;
    if (err != EINTR) return WaitResult::kFailed;
  }
}

std::optional<int32_t> Semaphore::Release(int32_t count) {
  if (count < 1 || count > maximum_) return std::nullopt;
  pthread_mutex_t* lock = &state()->release_lock;
  const timespec deadline = detail::MonotonicDeadline(kReleaseLockPatience);
  int err = 0;
  if (!GuardedAccess([&] { err = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline); })) {
    return std::nullopt;
  }
  if (err == EOWNERDEAD) {
    // A releaser died; the count itself is always consistent.
    if (!GuardedAccess([&] { pthread_mutex_consistent(lock); })) return std::nullopt;
  } else if (err != 0) {
    return std::nullopt;
  }
  // Nothing here needs undoing when the object shrinks: the lock lies in the lost memory too.
  std::optional<int32_t> previous;
  const bool mapped = GuardedAccess([&] {
    int value = 0;
    if (sem_getvalue(&state()->semaphore, &value) == 0 && value >= 0 &&
        value <= maximum_ - count) {
      previous = value;
      for (int32_t i = 0; i < count; ++i) sem_post(&state()->semaphore);
    }
    pthread_mutex_unlock(lock);
  });
  if (!mapped) return std::nullopt;
  return previous;
}

WaitResult SignalObjectAndWait(Mutex& mutex, Semaphore& semaphore,
                               std::chrono::milliseconds timeout) {
  if (!mutex.Release()) return WaitResult::kFailed;
  return semaphore.Wait(timeout);
}

}  // namespace platform::named
