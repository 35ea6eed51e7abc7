#include "ipc/spin_lock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
  for (unsigned k = 0;; yield(k)) {
    int32_t holder = 0;
    if (word_.compare_exchange_weak(holder, self, std::memory_order_acquire)) return;
    // Only once the back-off sleeps: a live holder lets go within a few instructions.
    if (k >= 32 && !process_running(holder) &&
        word_.compare_exchange_strong(holder, self, std::memory_order_acquire)) {
      return;
    }
  }
}

void spin_lock::unlock() {
  // Leaves the word alone when someone else holds it now (it was taken over from this process).
  int32_t self = static_cast<int32_t>(getpid());
  word_.compare_exchange_strong(self, 0, std::memory_order_release);
}

}  // namespace ipc
