#include "ipc/spin_lock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ipc/shared_access.h"

namespace ipc {

bool process_running(int32_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // no /proc: trust kill
  // The state follows the command name, which is in parentheses and may contain anything.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

void yield(unsigned& k) {
  if (k < 4) {
    // retry at once
  } else if (k < 16) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  } else if (k < 32) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (k < 32) ++k;
}

void spin_lock::lock() {
  const int32_t self = static_cast<int32_t>(getpid());
  int32_t seen = 0;
  auto seen_since = std::chrono::steady_clock::now();
  for (unsigned k = 0;; yield(k)) {
    int32_t holder = 0;
    if (shared::compare_exchange(word_, holder, self)) return;
    if (holder != seen) {
      seen = holder;
      seen_since = std::chrono::steady_clock::now();
    }
    // Only once the back-off sleeps: a live holder lets go within a few instructions.
    if (k < 32) continue;
    const bool stuck = std::chrono::steady_clock::now() - seen_since >= takeover_after;
    if ((stuck || !process_running(holder)) && shared::compare_exchange(word_, holder, self)) {
      if (stuck) std::fprintf(stderr, "spin_lock: taken over from %d after %lld ms\n", holder,
                              static_cast<long long>(takeover_after.count()));
      return;
    }
  }
}

void spin_lock::unlock() noexcept {
  // Leaves the word alone when someone else holds it now (it was taken over from this process).
  shared::try_compare_exchange(word_, static_cast<int32_t>(getpid()), 0);
}

}  // namespace ipc
