#pragma once

#include <signal.h>

#include <cstddef>

namespace utils {

// An alternate signal stack for the calling thread while the object lives, so that a fatal
// signal handler still runs after the thread's own stack overflowed. The stack that was set
// before (a sanitizer's, for example) comes back when the object is destroyed, on the same
// thread. When no stack can be made the thread simply keeps what it had.
class AltSignalStack {
 public:
  static constexpr size_t kSize = 256 * 1024;  // room for a sanitizer's report too

  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

  bool active() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  stack_t previous_{};
};

}  // namespace utils
