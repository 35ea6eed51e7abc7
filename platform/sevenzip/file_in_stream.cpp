/*
 * Serves the archive file to the library as a readable, seekable stream, keeping its own position
 * and reading with pread.
 */
#include "platform/sevenzip/file_in_stream.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/sevenzip/descriptor_seek.h"

namespace platform::sevenzip {

FileInStream::FileInStream(int fd) : fd_(fd) {}

FileInStream::~FileInStream() { ::close(fd_); }

abi::Result FileInStream::QueryInterface(const abi::Guid& iid, void** out) {
  if (iid == abi::kIUnknown.id || iid == abi::kISequentialInStream.id || iid == abi::kIInStream.id) {
    AddRef();
    *out = this;
    return abi::kOk;
  }
  *out = nullptr;
  return abi::kNoInterface;
}

abi::Result FileInStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  // A position beyond what off_t can hold reads nothing, as at end of file.
  if (size == 0 || position_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return abi::kOk;
  ssize_t n;
  do {
    // pread leaves the descriptor's own offset untouched, so only position_ moves, by the bytes
    // actually read.
    n = ::pread(fd_, data, size, static_cast<off_t>(position_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return abi::kFail;
  position_ += static_cast<uint64_t>(n);
  if (processed != nullptr) *processed = static_cast<uint32_t>(n);
  return abi::kOk;
}

abi::Result FileInStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  // Seeking past the end is allowed, and a later Read there returns zero bytes.
  return SeekDescriptor(fd_, position_, offset, origin, new_position);
}

}  // namespace platform::sevenzip
