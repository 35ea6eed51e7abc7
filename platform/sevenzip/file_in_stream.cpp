#include "platform/sevenzip/file_in_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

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
  if (size == 0 || position_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return abi::kOk;
  ssize_t n;
  do {
    n = ::pread(fd_, data, size, static_cast<off_t>(position_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return abi::kFail;
  position_ += static_cast<uint64_t>(n);
  if (processed != nullptr) *processed = static_cast<uint32_t>(n);
  return abi::kOk;
}

abi::Result FileInStream::Seek(int64_t offset, uint32_t origin, uint64_t* new_position) {
  int64_t base = 0;
  switch (origin) {
    case abi::kSeekSet: break;
    case abi::kSeekCur: base = static_cast<int64_t>(position_); break;
    case abi::kSeekEnd: {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return abi::kFail;
      base = st.st_size;
      break;
    }
    default: return abi::kInvalidArgument;
  }
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return abi::kInvalidArgument;
  if (base + offset < 0) return abi::kNegativeSeek;
  position_ = static_cast<uint64_t>(base + offset);
  if (new_position != nullptr) *new_position = position_;
  return abi::kOk;
}

}  // namespace platform::sevenzip
