#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/named/semaphore.h"

namespace ipc {

// A named counting semaphore shared by every process on the machine (the name stands as it is,
// in the namespace of the desktop user), with the maximum count 2147483647.
class semaphore {
 public:
  static constexpr int32_t maximum = 0x7FFFFFFF;

  // Closes what it held, then creates the semaphore with `initial` counts or opens the existing
  // one (which keeps its counts). Failure prints "fail CreateSemaphore[<errno>]: <name>".
  bool open(std::string_view name, int32_t initial = 0);
  void close();
  bool valid() const { return semaphore_.has_value(); }

  // Adds `count` (>= 1); failure (the maximum would be passed, not open) prints
  // "fail ReleaseSemaphore[<errno>]". Costs time linear in `count`. Throws region_invalid when
  // the semaphore's object has shrunk (ipc/shared_access.h).
  bool post(int32_t count = 1);

  // The open semaphore, or null.
  platform::named::Semaphore* native() { return semaphore_ ? &*semaphore_ : nullptr; }

 private:
  std::optional<platform::named::Semaphore> semaphore_;
};

}  // namespace ipc
