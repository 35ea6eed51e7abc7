/*
 * Builds the "cgi_monitor" report of one HTTP request. A CgiMonitor stamps its start time from
 * Now() when it is made. Report chooses the success or failure parameters and hands them to the
 * replaceable sink, else to EventReporter. The sink and the clock live in one process-wide Seams
 * object under a single mutex.
 */
#include "src/impl/http/cgi_monitor.h"

#include <mutex>
#include <utility>

#include "reporting/event_reporter.h"

namespace http {
namespace {

constexpr char kEvent[] = "cgi_monitor";

// The test seams. Never destroyed: a detached thread may finish its request while the process
// exits.
struct Seams {
  std::mutex mutex;
  MonitorSink sink;    // guarded by mutex
  MonitorClock clock;  // guarded by mutex
};

Seams& TheSeams() {
  // The function-local static makes the first allocation thread-safe.
  static Seams* const seams = new Seams;
  return *seams;
}

CgiMonitor::Clock::time_point Now() {
  // The clock is copied out under the lock and called after the lock is released. A concurrent
  // setter then cannot destroy it mid-call, and a slow test clock holds no lock.
  MonitorClock clock;
  {
    std::lock_guard lock(TheSeams().mutex);
    clock = TheSeams().clock;
  }
  return clock ? clock() : CgiMonitor::Clock::now();
}

}  // namespace

CgiMonitor::CgiMonitor(std::string url) : start_(Now()), url_(std::move(url)), method_("Download"), body_("null") {}

CgiMonitor::CgiMonitor(std::string url, std::string_view body)
    : start_(Now()),
      url_(std::move(url)),
      method_("Post"),
      body_(body.substr(0, reporting::kCgiMonitorValueLimit)) {}

void CgiMonitor::Report(const HttpResponse& response) const {
  // Either code alone makes a failure: a 404 with error_code 0 fails, and so does a transport
  // error with http_code 0.
  const bool failed = response.http_code >= 400 || response.error_code != 0;
  const Params params = failed ? FailureParams(response) : SuccessParams();
  // Same copy-then-call as in Now, so the sink never runs while the lock is held.
  MonitorSink sink;
  {
    std::lock_guard lock(TheSeams().mutex);
    sink = TheSeams().sink;
  }
  if (sink) {
    sink(kEvent, params);
  } else {
    EventReporter::Instance().ReportEvent(kEvent, params);
  }
}

CgiMonitor::Params CgiMonitor::SuccessParams() const {
  // Now() is read at report time, so the duration covers the whole transfer: a start at 1000 ms
  // and a report at 1250 ms give "250".
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start_);
  return {
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      {"cgi_request_comsume", std::to_string(static_cast<uint64_t>(elapsed.count()))},
      {"cgi_request_result", "0"},
  };
}

CgiMonitor::Params CgiMonitor::FailureParams(const HttpResponse& response) const {
  // Starts from the success set so the four common keys stay the same, then overwrites the result
  // with "-1" and adds the request and answer details.
  Params params = SuccessParams();
  params["cgi_request_result"] = "-1";
  params["cgi_request_body"] = body_;
  params["cgi_request_http_code"] = std::to_string(response.http_code);
  params["cgi_request_error_code"] = std::to_string(response.error_code);
  params["cgi_request_response_body"] = response.body;
  params["cgi_request_response_header"] = response.headers;
  return params;
}

void SetMonitorSink(MonitorSink sink) {
  std::lock_guard lock(TheSeams().mutex);
  TheSeams().sink = std::move(sink);
}

void SetMonitorClockForTesting(MonitorClock clock) {
  std::lock_guard lock(TheSeams().mutex);
  TheSeams().clock = std::move(clock);
}

}  // namespace http
