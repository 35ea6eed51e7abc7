/*
 * A move takes every field from the other buffer and leaves that buffer empty, so only one holder
 * ever runs a message's release function.
 */
#include "ipc/buffer.h"

#include <utility>

namespace ipc {

buffer::buffer(buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      release_(std::exchange(other.release_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

buffer& buffer::operator=(buffer&& other) noexcept {
  // Without this check, a move onto itself would release the message and then keep the freed
  // fields.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    release_ = std::exchange(other.release_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

buffer::~buffer() { reset(); }

void buffer::reset() {
  // The context is passed when it is set, and the data pointer otherwise.
  if (release_ != nullptr) release_(context_ != nullptr ? context_ : data_, size_);
  data_ = nullptr;
  size_ = 0;
  release_ = nullptr;
  context_ = nullptr;
}

}  // namespace ipc
