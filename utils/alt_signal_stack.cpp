/*
 * Maps a fresh alternate signal stack for the calling thread, remembering the one it replaces, and
 * on destruction reinstates that one and unmaps the memory. memory_ stays null when setup fails,
 * and the destructor then does nothing.
 */
#include "utils/alt_signal_stack.h"

#include <sys/mman.h>

namespace utils {

AltSignalStack::AltSignalStack() {
  void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  if (::sigaltstack(&stack, &previous_) != 0) {
    ::munmap(memory, kSize);
    return;
  }
  memory_ = memory;
}

AltSignalStack::~AltSignalStack() {
  if (memory_ == nullptr) return;
  // Without a stack before, the thread goes back to having none.
  stack_t restore = previous_;
  if (restore.ss_sp == nullptr || restore.ss_size == 0) {
    restore = stack_t{};
    restore.ss_flags = SS_DISABLE;
  }
  // The memory is unmapped only once the switch back succeeded, since otherwise it may still be
  // the active stack.
  if (::sigaltstack(&restore, nullptr) == 0) ::munmap(memory_, kSize);
}

}  // namespace utils
