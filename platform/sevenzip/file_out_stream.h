#pragma once

#include <cstdint>

#include "platform/sevenzip/archive_interfaces.h"
#include "platform/sevenzip/com_object.h"

namespace platform::sevenzip {

// A new archive as the library writes it: a seekable output stream over a file descriptor,
// which it owns. The library writes, seeks back to fill in its headers, and sets the size, from
// one thread at a time.
class FileOutStream final : public abi::IOutStream {
 public:
  explicit FileOutStream(int fd);

  // The first write error (an errno value); 0 while every write succeeded.
  int error() const { return error_; }

  abi::Result QueryInterface(const abi::Guid& iid, void** out) override;
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override { return refs_.Release(this); }
  abi::Result Write(const void* data, uint32_t size, uint32_t* processed) override;
  abi::Result Seek(int64_t offset, uint32_t origin, uint64_t* new_position) override;
  abi::Result SetSize(uint64_t size) override;

 private:
  friend class RefCount;
  ~FileOutStream();

  RefCount refs_;
  int fd_;
  uint64_t position_ = 0;
  int error_ = 0;
};

}  // namespace platform::sevenzip
