#pragma once

#include <setjmp.h>

#include <cstddef>

// Named objects live in files that other processes can shrink while we have them mapped (Global
// objects are open to every local user). Touching a mapped page past the new end of such a file
// raises SIGBUS. Every access to the memory of a named object therefore runs under a recovery
// point of the calling thread: a SIGBUS handler, installed once and chained to the handler that
// was there before, jumps back to the recovery point when the fault lies in a mapping of a named
// object, so the access reports failure instead of ending the process. The lost pages are
// replaced by private zero pages first, so the mapping never faults again (an access outside any
// recovery point just goes on there). Faults anywhere else go to the previous handler (or end
// the process, as without us).
namespace platform::named {

namespace detail {

struct RecoveryPoint {
  sigjmp_buf jump;
  RecoveryPoint* outer;
};

// The calling thread's innermost recovery point, or null.
RecoveryPoint*& CurrentRecoveryPoint();

// Called by every handle that maps or unmaps the memory of a named object.
void WatchMapping(const void* base, size_t size);
void UnwatchMapping(const void* base);

}  // namespace detail

// Runs `access` and returns true; returns false when it touched the mapping of a named object
// whose file has shrunk under it. `access` is then abandoned where it faulted, without unwinding:
// it must hold nothing that needs destruction or release (no locks taken, no allocations) at any
// point where it touches mapped memory. Keep it to a copy, an atomic operation or one call of a
// process-shared mutex or semaphore.
template <typename Access>
bool GuardedAccess(Access&& access) noexcept {
  detail::RecoveryPoint point;
  detail::RecoveryPoint*& current = detail::CurrentRecoveryPoint();
  point.outer = current;
  // The handler runs with SIGBUS unblocked (SA_NODEFER), so the mask need not be saved.
  if (sigsetjmp(point.jump, 0) != 0) {
    detail::CurrentRecoveryPoint() = point.outer;
    return false;
  }
  current = &point;
  access();
  current = point.outer;
  return true;
}

// Whether the mapping that starts at `base` has faulted since it was mapped.
bool MappingFaulted(const void* base);

}  // namespace platform::named
