/*
 * Computes a stream's new position from a seek origin and offset, checking the result before
 * storing it.
 */
#include "platform/sevenzip/descriptor_seek.h"

#include <sys/stat.h>

#include <limits>

namespace platform::sevenzip {

abi::Result SeekDescriptor(int fd, uint64_t& position, int64_t offset, uint32_t origin, uint64_t* new_position) {
  int64_t base = 0;
  switch (origin) {
    case abi::kSeekSet: break;
    case abi::kSeekCur: base = static_cast<int64_t>(position); break;
    case abi::kSeekEnd: {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return abi::kFail;
      base = st.st_size;
      break;
    }
    default: return abi::kInvalidArgument;
  }
  // Example: a base of the int64 maximum minus 5 with offset 10 would overflow and is refused. The
  // position is left unchanged on every refusal.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return abi::kInvalidArgument;
  if (base + offset < 0) return abi::kNegativeSeek;
  position = static_cast<uint64_t>(base + offset);
  if (new_position != nullptr) *new_position = position;
  return abi::kOk;
}

}  // namespace platform::sevenzip
