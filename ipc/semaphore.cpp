/*
 * Wraps a named semaphore from the platform layer: open creates or attaches it with the fixed
 * maximum, and post adds counts, printing an errno-style line on failure.
 */
#include "ipc/semaphore.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "ipc/shared_access.h"

namespace ipc {

namespace named = platform::named;

bool semaphore::open(std::string_view name, int32_t initial) {
  close();
  named::Opened<named::Semaphore> opened = named::Semaphore::Create(name, initial, maximum);
  if (!opened) {
    std::fprintf(stderr, "fail CreateSemaphore[%lu]: %s\n",
                 static_cast<unsigned long>(opened.error.sys_errno), std::string(name).c_str());
    return false;
  }
  semaphore_ = std::move(opened.object);
  return true;
}

void semaphore::close() { semaphore_.reset(); }

bool semaphore::post(int32_t count) {
  if (!semaphore_) {
    std::fprintf(stderr, "fail ReleaseSemaphore[%lu]\n", static_cast<unsigned long>(EBADF));
    return false;
  }
  // A faulted object throws so that the caller drops its connection. Otherwise the error number is
  // inferred from `count`: EINVAL below 1, else EOVERFLOW for passing the maximum.
  if (!semaphore_->Release(count)) {
    if (semaphore_->faulted()) throw region_invalid();
    const int error = count < 1 ? EINVAL : EOVERFLOW;
    std::fprintf(stderr, "fail ReleaseSemaphore[%lu]\n", static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

}  // namespace ipc
