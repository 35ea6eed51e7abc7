#include "ipc/mutex.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "ipc/shared_access.h"

namespace ipc {
namespace {

namespace named = platform::named;

// The result code a failed wait prints, as Windows reports it.
constexpr unsigned kWaitFailed = 0xFFFFFFFF;

}  // namespace

bool mutex::open(std::string_view name) {
  close();
  named::Opened<named::Mutex> opened = named::Mutex::Create(name, false);
  if (!opened) {
    std::fprintf(stderr, "fail CreateMutex[%lu]: %s\n",
                 static_cast<unsigned long>(opened.error.sys_errno), std::string(name).c_str());
    return false;
  }
  mutex_ = std::move(opened.object);
  return true;
}

void mutex::close() { mutex_.reset(); }

bool mutex::lock(uint32_t timeout_ms) {
  if (!mutex_) {
    std::fprintf(stderr, "fail WaitForSingleObject[%lu]: 0x%08X\n",
                 static_cast<unsigned long>(EBADF), kWaitFailed);
    return false;
  }
  const std::chrono::milliseconds timeout =
      timeout_ms == infinite ? named::kInfinite : std::chrono::milliseconds(timeout_ms);
  switch (mutex_->Wait(timeout)) {
    case named::WaitResult::kSignalled: return true;
    case named::WaitResult::kAbandoned:
      // The owner died holding it. The named layer has made it consistent and this thread owns
      // it; what the owner guarded is left as it was, which the bus's shared state tolerates.
      std::printf("fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.\n",
                  static_cast<unsigned long>(EOWNERDEAD));
      return true;
    case named::WaitResult::kTimeout: return false;
    case named::WaitResult::kFailed:
      if (mutex_->faulted()) throw region_invalid();
      break;
  }
  // The named layer reports no error number for a failed wait.
  std::fprintf(stderr, "fail WaitForSingleObject[%lu]: 0x%08X\n", 0ul, kWaitFailed);
  return false;
}

bool mutex::unlock() noexcept {
  if (!mutex_) {
    std::fprintf(stderr, "fail ReleaseMutex[%lu]\n", static_cast<unsigned long>(EBADF));
    return false;
  }
  if (!mutex_->Release()) {
    std::fprintf(stderr, "fail ReleaseMutex[%lu]\n", static_cast<unsigned long>(EPERM));
    return false;
  }
  return true;
}

}  // namespace ipc
