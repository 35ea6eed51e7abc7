#pragma once

#include <cstddef>

namespace ipc {

// A received message, owned by its holder: a heap copy (also of a message that travelled in a
// chunk of a shared pool, ipc/chunk_storage.h). Destroying it calls its release function, when it has one,
// with its context (or, without one, its data) and its size. Buffers move and are never copied.
class buffer {
 public:
  using release_fn = void (*)(void* target, size_t size);

  buffer() = default;
  buffer(void* data, size_t size, release_fn release = nullptr, void* context = nullptr)
      : data_(data), size_(size), release_(release), context_(context) {}
  buffer(buffer&& other) noexcept;
  buffer& operator=(buffer&& other) noexcept;
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer();

  bool empty() const { return data_ == nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void reset();

  void* data_ = nullptr;
  size_t size_ = 0;
  release_fn release_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace ipc
