/*
 * Stores each array's elements back to back in one string, with an offsets vector one entry longer
 * than the element count, so element i spans offsets_[i] to offsets_[i + 1]. The map pairs two
 * such arrays and keeps their counts equal.
 */
#include <limits>
#include <new>

#include "tolvex_sdk/src/report/tagpack.h"

namespace Tolvex {

int32_t TagPackArray::push_back(std::string_view bytes) {
  constexpr size_t kLimit = std::numeric_limits<int32_t>::max();
  // Offsets are int32_t, so both the byte total and the offset count must stay within INT32_MAX.
  if (bytes.size() > kLimit - data_.size() || offsets_.size() > kLimit) return kTagPackNoObject;
  try {
    data_.append(bytes);
    offsets_.push_back(static_cast<int32_t>(data_.size()));
  } catch (const std::bad_alloc&) {
    // If the offsets push throws, data_ has already grown; cutting back to the last offset
    // restores the array.
    data_.resize(static_cast<size_t>(offsets_.back()));
    return kTagPackNoObject;
  }
  return kTagPackOk;
}

void TagPackArray::pop_back() {
  if (count() == 0) return;
  offsets_.pop_back();
  data_.resize(static_cast<size_t>(offsets_.back()));
}

std::optional<std::string_view> TagPackArray::element(int32_t i) const {
  if (i < 0 || i >= count()) return std::nullopt;
  const auto begin = static_cast<size_t>(offsets_[static_cast<size_t>(i)]);
  const auto end = static_cast<size_t>(offsets_[static_cast<size_t>(i) + 1]);
  return std::string_view(data_).substr(begin, end - begin);
}

int32_t TagPackMap::Add(std::string_view key, std::string_view value) {
  if (int32_t rc = keys_.push_back(key); rc != kTagPackOk) return rc;
  if (int32_t rc = values_.push_back(value); rc != kTagPackOk) {
    keys_.pop_back();  // keep the two sides in step
    return rc;
  }
  return kTagPackOk;
}

}  // namespace Tolvex
