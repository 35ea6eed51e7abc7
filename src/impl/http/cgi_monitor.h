#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "src/impl/http/http_response.h"

namespace http {

// Times one request of the HTTP client and reports it as event "cgi_monitor": URL, method,
// duration and outcome, and for a failed request also the request body, both result codes and
// the answer. Made by the calling operation before its transfer, reported once after it; it
// belongs to that call's thread.
class CgiMonitor {
 public:
  using Params = std::map<std::string, std::string>;
  using Clock = std::chrono::steady_clock;

  // A GET: method "Download", body "null".
  explicit CgiMonitor(std::string url);
  // A POST: method "Post". Only the first reporting::kCgiMonitorValueLimit bytes of `body` are
  // kept: that is all a report carries.
  CgiMonitor(std::string url, std::string_view body);

  // Reports FailureParams when the status is 400 or above or the transport failed, else
  // SuccessParams.
  void Report(const HttpResponse& response) const;

  // "cgi_request_url", "cgi_request_method", "cgi_request_comsume" (milliseconds since the
  // monitor was made) and "cgi_request_result" "0".
  Params SuccessParams() const;
  // The same with "cgi_request_result" "-1", and "cgi_request_body", "cgi_request_http_code",
  // "cgi_request_error_code", "cgi_request_response_body" and "cgi_request_response_header".
  Params FailureParams(const HttpResponse& response) const;

 private:
  // The duration comes from a steady clock: a wall-clock step back mid-call must not make it a
  // huge number.
  Clock::time_point start_;
  std::string url_;
  const char* method_;
  std::string body_;
};

// Where reports go: (event code, parameters). EventReporter::ReportEvent unless replaced: by a
// program that runs no reporting (zvhttp prints them) or by a test; an empty function restores
// it. Safe to call from any thread.
using MonitorSink = std::function<void(const std::string&, const CgiMonitor::Params&)>;
void SetMonitorSink(MonitorSink sink);

// The clock the monitor reads; an empty function restores the steady clock.
using MonitorClock = std::function<CgiMonitor::Clock::time_point()>;
void SetMonitorClockForTesting(MonitorClock clock);

}  // namespace http
