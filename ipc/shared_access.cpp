/*
 * Plain byte copies to and from shared memory, run under the fault guard, so that a shrunk region
 * throws region_invalid.
 */
#include "ipc/shared_access.h"

#include <cstring>

namespace ipc::shared {

void copy_from(void* to, const void* shared_bytes, size_t n) {
  detail::run([&] { std::memcpy(to, shared_bytes, n); });
}

void copy_to(void* shared_bytes, const void* from, size_t n) {
  detail::run([&] { std::memcpy(shared_bytes, from, n); });
}

}  // namespace ipc::shared
