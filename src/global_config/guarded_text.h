#pragma once

#include <mutex>
#include <string>
#include <utility>

// A text that several threads read and write: every access takes the lock, readers get a copy.
class GuardedText {
 public:
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

  void Set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};
