#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/named/error.h"
#include "platform/named/shared_object.h"

namespace platform::named {

// A named mutex shared between processes: a robust, process-shared pthread mutex in its own
// named object. As on Windows it is recursive (the owning thread may wait on it again and
// releases it once per successful wait), and when its owner dies while holding it the next
// waiter gets kAbandoned and owns it.
//
// Destroying a handle releases the ownership this thread took through it (a Windows handle would
// leave the mutex owned until the thread ends). A mapping must stay in place while a thread owns
// the mutex through it, since the thread's robust-mutex list points into it; so when another
// thread still owns it through this handle, the memory stays mapped for the life of the process.
class Mutex {
 public:
  // Creates the mutex, or opens it when it exists (already_existed). `initially_owned` makes the
  // calling thread the owner of a mutex it creates, atomically; like Windows, it is ignored when
  // the mutex exists.
  static Opened<Mutex> Create(std::string_view name, bool initially_owned);
  // Opens an existing mutex only: kNotFound when there is none (also when its every holder died).
  static Opened<Mutex> Open(std::string_view name);

  Mutex(Mutex&& other) noexcept;
  Mutex& operator=(Mutex&& other) noexcept;
  ~Mutex();

  // kSignalled or kAbandoned: the calling thread owns the mutex (once more).
  WaitResult Wait(std::chrono::milliseconds timeout = kInfinite);
  // False when the calling thread does not own it.
  bool Release();
  // Whether its object's file shrank under it (every call then fails; see fault_guard.h).
  bool faulted() const { return object_.faulted(); }

 private:
  Mutex(detail::SharedObject object, int held) : object_(std::move(object)), held_(held) {}
  pthread_mutex_t* native() const;
  void Close();

  detail::SharedObject object_;
  std::atomic<int> held_;  // ownership taken through this handle and not yet released
};

}  // namespace platform::named
