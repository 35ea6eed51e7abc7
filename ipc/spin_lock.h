#pragma once

#include <atomic>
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
// holder gone takes the lock over. Sections under it are short and never block.
class spin_lock {
 public:
  explicit spin_lock(int32_t& word) : word_(word) {}

  void lock();
  void unlock();

 private:
  std::atomic_ref<int32_t> word_;
};

}  // namespace ipc
