/*
 * Writes the archive the library produces into a file descriptor with pwrite at a position kept in
 * position_, so Seek only moves that position through SeekDescriptor and Write never relies on the
 * descriptor's own offset. Write loops until every byte is out, retrying on EINTR, and error_
 * keeps the first errno for the caller to read once the library returns; SetSize truncates or
 * extends the file to a given length.
 */
#include "platform/sevenzip/file_out_stream.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/sevenzip/descriptor_seek.h"

namespace platform::sevenzip {

FileOutStream::FileOutStream(int fd) : fd_(fd) {}

FileOutStream::~FileOutStream() { ::close(fd_); }

abi::Result FileOutStream::QueryInterface(const abi::Guid& iid, void** out) {
  if (iid == abi::kIUnknown.id || iid == abi::kISequentialOutStream.id || iid == abi::kIOutStream.id) {
    AddRef();
    *out = this;
    return abi::kOk;
  }
  *out = nullptr;
  return abi::kNoInterface;
}

abi::Result FileOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  const auto* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < size) {
    // The whole request is checked against the largest off_t before each pwrite, and EFBIG is
    // reported instead of writing past it.
    if (position_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - size) {
      error_ = EFBIG;
      return abi::kFail;
    }
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A pwrite that writes nothing makes no progress, so it counts as EIO rather than looping
      // forever; only the first error is kept.
      if (error_ == 0) error_ = n < 0 ? errno : EIO;
      return abi::kFail;
    }
    done += static_cast<uint32_t>(n);
    position_ += static_cast<uint64_t>(n);
    // Updated on each pass so that, after a failure, the caller still learns how many bytes went
    // out.
    if (processed != nullptr) *processed = done;
  }
  return abi::kOk;
}

abi::Result FileOutStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  return SeekDescriptor(fd_, position_, offset, origin, new_position);
}

abi::Result FileOutStream::SetSize(uint64_t size) {
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return abi::kInvalidArgument;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (error_ == 0) error_ = errno;
    return abi::kFail;
  }
  return abi::kOk;
}

}  // namespace platform::sevenzip
