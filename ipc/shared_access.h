#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "platform/named/fault_guard.h"

// Every read and write of the bus's shared memory goes through these small functions. Another
// process may shrink a named object's file under our mapping; each function then fails as
// "region invalid" instead of ending the process (platform/named/fault_guard.h), and the channel
// that used the region drops its connection and connects again on its next call.
namespace ipc {

class region_invalid : public std::runtime_error {
 public:
  region_invalid() : std::runtime_error("region invalid") {}
};

namespace shared {
namespace detail {

template <typename Access>
void run(Access&& access) {
  if (!platform::named::GuardedAccess(std::forward<Access>(access))) throw region_invalid();
}

template <typename T>
std::atomic_ref<T> word_of(T& word) {
  return std::atomic_ref<T>(word);
}

}  // namespace detail

template <typename T>
T load(const T& word, std::memory_order order = std::memory_order_acquire) {
  T value{};
  detail::run([&] { value = detail::word_of(const_cast<T&>(word)).load(order); });
  return value;
}

template <typename T>
void store(T& word, T value, std::memory_order order = std::memory_order_release) {
  detail::run([&] { detail::word_of(word).store(value, order); });
}

// Strong compare-and-swap; on failure `expected` holds the value found.
template <typename T>
bool compare_exchange(T& word, T& expected, T desired,
                      std::memory_order order = std::memory_order_acq_rel) {
  bool swapped = false;
  detail::run([&] { swapped = detail::word_of(word).compare_exchange_strong(expected, desired, order); });
  return swapped;
}

template <typename T>
T fetch_add(T& word, T delta) {
  T old{};
  detail::run([&] { old = detail::word_of(word).fetch_add(delta, std::memory_order_acq_rel); });
  return old;
}

template <typename T>
T fetch_and(T& word, T mask) {
  T old{};
  detail::run([&] { old = detail::word_of(word).fetch_and(mask, std::memory_order_acq_rel); });
  return old;
}

// Plain copies out of and into shared memory (`n` bytes).
void copy_from(void* to, const void* shared_bytes, size_t n);
void copy_to(void* shared_bytes, const void* from, size_t n);

// For clean-up paths, which must not throw: a compare-and-swap that reports a lost region as
// "not swapped".
template <typename T>
bool try_compare_exchange(T& word, T expected, T desired) noexcept {
  bool swapped = false;
  return platform::named::GuardedAccess([&] {
           swapped = detail::word_of(word).compare_exchange_strong(expected, desired,
                                                                   std::memory_order_acq_rel);
         }) &&
         swapped;
}

}  // namespace shared
}  // namespace ipc
