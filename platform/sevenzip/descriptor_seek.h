#pragma once

#include <cstdint>

#include "platform/sevenzip/archive_interfaces.h"

namespace platform::sevenzip {

// The library's Seek on a stream over the descriptor `fd` whose position is `position`: moves it
// by `offset` from the start, the position or the file's end (`origin`), refusing positions
// before the start and offsets that would overflow, and reports the new position.
abi::Result SeekDescriptor(int fd, uint64_t& position, int64_t offset, uint32_t origin, uint64_t* new_position);

}  // namespace platform::sevenzip
