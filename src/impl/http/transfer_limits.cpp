/*
 * Keeps the process-wide transfer limits behind a mutex; readers get a copy taken under the lock.
 */
#include "src/impl/http/transfer_limits.h"

#include <mutex>

namespace http {
namespace {

std::mutex g_mutex;
TransferLimits g_limits;  // guarded by g_mutex

}  // namespace

TransferLimits CurrentTransferLimits() {
  std::lock_guard lock(g_mutex);
  return g_limits;
}

void SetTransferLimitsForTesting(const TransferLimits& limits) {
  std::lock_guard lock(g_mutex);
  g_limits = limits;
}

}  // namespace http
