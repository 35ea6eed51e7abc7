// zv_crash_helper NAME MODE: opens the log NAME, writes a line, and crashes as MODE says ("null":
// a write through a null pointer, "abort": abort(), "recursion": a stack overflow) with the
// installer's crash handler registered and an alternate signal stack set.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "src/boot/crash_handler.h"
#include "utils/alt_signal_stack.h"
#include "utils/logger.h"

namespace {

// Each frame keeps a buffer alive across the call, so the recursion can neither be turned into
// a loop nor shrunk.
uint64_t Recurse(uint64_t depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == UINT64_MAX) return 0;
  return Recurse(depth + 1) + static_cast<uint64_t>(frame[0]);
}

// The undefined-behaviour sanitizer would stop the program before the write faults; the test
// wants the fault itself. The empty assembly statement hides the null from the optimiser, and a
// store through a volatile lvalue is a side effect no optimiser may drop (a store through a
// volatile pointer to a plain int was dropped at -O2).
__attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* target = nullptr;
  asm volatile("" : "+r"(target));
  *target = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const utils::AltSignalStack signal_stack;
  InstallCrashHandler();
  // Written out and closed, then opened again, so the line before the crash is on disk.
  Logger::Instance().Open(argv[1]);
  Log("before the crash");
  Logger::Instance().Close();
  Logger::Instance().Open(argv[1]);

  if (std::strcmp(argv[2], "null") == 0) {
    WriteThroughNull();
  } else if (std::strcmp(argv[2], "abort") == 0) {
    std::abort();
  } else if (std::strcmp(argv[2], "recursion") == 0) {
    return static_cast<int>(Recurse(0));
  }
  return 3;
}
