#pragma once

#include <chrono>
#include <cstdint>

namespace ipc {

// Back-off between the attempts of the channel layer's retry loops. `k` counts the failed attempts
// so far (start it at 0): the first 4 retries follow at once, up to 16 pause the processor, up to
// 32 give up the time slice, and from then on each sleeps 1 ms.
void yield(unsigned& k);

// Whether the process `pid` still runs (a zombie does not). Shared words that name a process
// (lock holders, claims of ring slots) are given up when it has gone.
bool process_running(int32_t pid);

// A lock in one signed 32-bit word of shared memory: 0 when free, else the process id of its
// holder. A process that dies holding it does not block the others: a waiter that finds the
// holder gone takes the lock over, and so does one that has found the same holder for
// takeover_after (sections under it are a few instructions long; a word that keeps naming a
// live process was written by someone else). lock throws region_invalid when the word's region
// has gone; unlock never throws.
class spin_lock {
 public:
  static constexpr std::chrono::milliseconds takeover_after{2000};

  explicit spin_lock(int32_t& word) : word_(word) {}

  void lock();
  void unlock() noexcept;

 private:
  int32_t& word_;
};

}  // namespace ipc
