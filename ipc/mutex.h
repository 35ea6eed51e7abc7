#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/named/mutex.h"

namespace ipc {

// Time-out that waits without limit.
inline constexpr uint32_t infinite = 0xFFFFFFFF;

// A named mutex shared by every process on the machine (the name stands as it is, in the
// namespace of the desktop user). The owning thread may lock it again and unlocks it once per
// lock. When its owner dies holding it, the next lock takes it over: it prints the abandoned-wait
// line on standard output and succeeds.
class mutex {
 public:
  // Closes what it held, then creates the mutex (not owned) or opens the existing one. Failure
  // prints "fail CreateMutex[<errno>]: <name>".
  bool open(std::string_view name);
  void close();
  bool valid() const { return mutex_.has_value(); }

  // Waits up to `timeout_ms` (infinite: without limit) for ownership. A time-out is false without
  // a message; other failures print one. Throws region_invalid when the mutex's object has shrunk
  // (ipc/shared_access.h).
  bool lock(uint32_t timeout_ms = infinite);
  // Gives up one lock; failure (not the owner, not open, object shrunk) prints
  // "fail ReleaseMutex[<errno>]". Never throws.
  bool unlock() noexcept;

  // The open mutex, or null.
  platform::named::Mutex* native() { return mutex_ ? &*mutex_ : nullptr; }

 private:
  std::optional<platform::named::Mutex> mutex_;
};

}  // namespace ipc
