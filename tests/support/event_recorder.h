/*
 * Replaces the event reporter's sink for the recorder's lifetime, storing each reported code and
 * params under a mutex so reports from other threads reach the test; the destructor sets the sink
 * to none. Reads return copies, and Of filters such a snapshot.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "reporting/event_reporter.h"

namespace testsupport {

struct Event {
  std::string code;
  EventReporter::Params params;
};

// Keeps every event reported while it lives, instead of sending it.
class EventRecorder {
 public:
  EventRecorder() {
    EventReporter::SetSinkForTesting([this](const std::string& code, const EventReporter::Params& params) {
      std::lock_guard lock(mutex_);
      events_.push_back({code, params});
    });
  }
  ~EventRecorder() { EventReporter::SetSinkForTesting(nullptr); }
  // Copying is deleted because the sink captures this object's address.
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> Of(const std::string& code) const {
    std::vector<Event> matching;
    for (const Event& event : events()) {
      if (event.code == code) matching.push_back(event);
    }
    return matching;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace testsupport
