#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/named/error.h"
#include "platform/named/mutex.h"
#include "platform/named/shared_object.h"

namespace platform::named {
namespace detail {
struct SemaphoreState;
}

// A named counting semaphore shared between processes: a process-shared sem_t in its own named
// object, with the maximum count Windows semaphores have.
class Semaphore {
 public:
  // Creates the semaphore with 0 <= initial <= maximum and 1 <= maximum <= 0x7FFFFFFF, or opens it
  // when it exists (already_existed); an existing semaphore keeps its own counts.
  static Opened<Semaphore> Create(std::string_view name, int32_t initial, int32_t maximum);
  // Opens an existing semaphore only: kNotFound when there is none.
  static Opened<Semaphore> Open(std::string_view name);

  // Takes one count, waiting up to `timeout` for one.
  WaitResult Wait(std::chrono::milliseconds timeout = kInfinite);
  // Adds `count` (> 0) and returns the count before; nullopt, changing nothing, when the count
  // would pass the maximum or the call fails. Takes time linear in `count` (one post each), so
  // callers that take a count from shared memory should cap it.
  std::optional<int32_t> Release(int32_t count = 1);

  int32_t maximum() const { return maximum_; }
  // Whether its object's file shrank under it (every call then fails; see fault_guard.h).
  bool faulted() const { return object_.faulted(); }

 private:
  Semaphore(detail::SharedObject object, int32_t maximum)
      : object_(std::move(object)), maximum_(maximum) {}
  detail::SemaphoreState* state() const;

  detail::SharedObject object_;
  int32_t maximum_;  // read once when opened and checked, so a peer cannot change it under us
};

// Releases `mutex` (owned by the calling thread), then waits on `semaphore`. The two steps are not
// one atomic operation as on Windows: a release of the semaphore that happens in between is not
// lost (it is counted), which is all the waiters built on this rely on. kFailed when the calling
// thread does not own the mutex.
WaitResult SignalObjectAndWait(Mutex& mutex, Semaphore& semaphore,
                               std::chrono::milliseconds timeout = kInfinite);

}  // namespace platform::named
