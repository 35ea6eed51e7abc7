#pragma once

#include <cstdint>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"

namespace platform::sevenzip {

// The archive as the library reads it: a seekable stream over a file descriptor, which it owns.
// The library reads and seeks from one thread at a time.
class FileInStream final : public abi::IInStream {
 public:
  explicit FileInStream(int fd);

  abi::Result QueryInterface(const abi::Guid& iid, void** out) override;
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override { return refs_.Release(this); }
  abi::Result Read(void* data, uint32_t size, uint32_t* processed) override;
  abi::Result Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;

 private:
  friend class RefCount;
  ~FileInStream();

  RefCount refs_;
  int fd_;
  uint64_t position_ = 0;
};

}  // namespace platform::sevenzip
