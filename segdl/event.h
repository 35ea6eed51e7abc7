#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace segdl {

// A flag that threads can set, clear, test and wait for.
class Event {
 public:
  explicit Event(bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void clear();
  bool isSet() const;
  // Waits at most `timeout_ms` milliseconds for the flag to be set; returns the flag's value when
  // the wait ends.
  bool wait(int64_t timeout_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  bool flag_;
};

}  // namespace segdl
