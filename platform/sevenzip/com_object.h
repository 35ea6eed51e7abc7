#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/sevenzip/archive_interfaces.h"

namespace platform::sevenzip {

// The reference count of one of our objects that the library holds. The object deletes itself
// when the last reference goes; the library may release from any of its threads.
class RefCount {
 public:
  uint32_t Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  template <class T>
  uint32_t Release(T* self) {
    const uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete self;
    return left;
  }

 private:
  std::atomic<uint32_t> count_{1};
};

// Owns one reference to a library interface (or one of ours) and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : ptr_(adopted) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() {
    if (ptr_ != nullptr) ptr_->Release();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T** out() { return &ptr_; }  // for a call that hands back a new reference; must be empty

 private:
  T* ptr_ = nullptr;
};

// Runs a callback body; an exception never reaches the library (its threads would terminate the
// process), it becomes a failing result.
template <class F>
abi::Result NoThrow(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return abi::kFail;
  }
}

}  // namespace platform::sevenzip
