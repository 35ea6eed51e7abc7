#pragma once

#include <cstdint>
#include <string_view>

#include "ipc/mutex.h"
#include "ipc/semaphore.h"
#include "ipc/shm.h"

namespace ipc {

// A condition variable that works across processes, built from named objects: a semaphore the
// sleepers wait on, a lock, and a shared count of the threads (in every process) that have
// announced that they are going to sleep and have not been woken yet.
class condition {
 public:
  // Broadcasts wake at most this many sleepers at once. The count lies in shared memory where
  // any process may write it, and every wake-up is one semaphore post.
  static constexpr int32_t max_wakeups = 1 << 16;
  // The longest wait for the condition's lock, which holders keep for a few instructions: a
  // lock that stays taken longer was damaged by someone outside the protocol.
  static constexpr uint32_t lock_patience_ms = 100;

  // Closes what it held, then opens the semaphore, the lock and the count region (in the Global
  // or Local namespace) of the condition `name`. On failure closes everything again.
  bool open(std::string_view name, bool global);
  void close();
  bool valid() const;

  // The caller holds `outer`. Announces itself in the count, releases `outer` and sleeps on the
  // semaphore for up to `timeout_ms`, then locks `outer` again (waiting at most lock_patience_ms;
  // `*relocked` tells whether it did); a sleeper that was not woken takes itself out of the count.
  // True when woken and `outer` is held again. Throws region_invalid when one of the
  // condition's objects has shrunk; `*relocked` then tells whether `outer` is held.
  bool wait(mutex& outer, uint32_t timeout_ms, bool* relocked = nullptr);
  // Wakes every announced sleeper and clears the count. True only when something was posted.
  // Throws region_invalid like wait.
  bool broadcast();

 private:
  int32_t* count() const;

  semaphore sem_;
  mutex lock_;
  shm::handle shm_;
};

}  // namespace ipc
