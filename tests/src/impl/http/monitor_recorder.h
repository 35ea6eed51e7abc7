#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "src/impl/http/cgi_monitor.h"

namespace httptest {

// Takes the monitor's reports while it lives (in place of the event facade).
class MonitorRecorder {
 public:
  struct Event {
    std::string code;
    http::CgiMonitor::Params params;
  };

  MonitorRecorder() {
    http::SetMonitorSink([this](const std::string& code, const http::CgiMonitor::Params& params) {
      std::lock_guard lock(mutex_);
      events_.push_back({code, params});
    });
  }
  ~MonitorRecorder() { http::SetMonitorSink(nullptr); }
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // The reports so far, which are then forgotten.
  std::vector<Event> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace httptest
