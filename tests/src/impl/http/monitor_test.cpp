// The request monitor's two parameter maps, and the duration it measures across a real call.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "reporting/event_reporter.h"
#include "src/impl/http/cgi_monitor.h"
#include "src/impl/http/curl_post.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

using Params = http::CgiMonitor::Params;
using httptest::MonitorRecorder;
using testsupport::RecordedRequest;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// A steady clock that moves only when told to.
class FakeClock {
 public:
  // Drives CgiMonitor first on its own, with a fake monotonic clock and a MonitorRecorder that
  // takes the monitor's reports, and then through a real CurlPostJson call to an HTTPS test
  // server. FakeClock installs itself as the monitor's clock while it lives. It returns a time
  // point, guarded by a mutex, that moves only through Advance, so every reported duration is
  // exact. The first test builds one monitor per case, advances the clock, reports a prepared
  // HttpResponse and compares the whole parameter map. The second test advances the clock inside
  // the server's handler, so the measured span must cover the call.
  FakeClock() {
    http::SetMonitorClockForTesting([this] {
      std::lock_guard lock(mutex_);
      return now_;
    });
  }
  ~FakeClock() { http::SetMonitorClockForTesting(nullptr); }
  // Locks the same mutex as the clock lambda, so advancing from the server's route handler cannot
  // race a read of the clock by the monitor.
  void Advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }

 private:
  std::mutex mutex_;
  // Starts at an arbitrary fixed point; only the difference between the monitor's two readings
  // reaches the report.
  http::CgiMonitor::Clock::time_point now_{std::chrono::hours(1000)};
};

// A 200 or 302 yields four keys ending in result 0. A 404, a 500 or a nonzero error code yields
// result -1 plus five failure keys. A download reports its body as the text "null", and a post
// body longer than kCgiMonitorValueLimit is cut to exactly that length.
TEST(CgiMonitorTest, SuccessReportsFourKeysAndFailureNine) {
  const std::string long_body(reporting::kCgiMonitorValueLimit + 100, 'q');
  struct Case {
    const char* label;
    bool post;
    std::string body;
    http::HttpResponse response;
    Params expected;
  };
  const std::vector<Case> cases = {
      {"post answered 200", true, "{}", {"ok", "HTTP/1.1 200 OK\r\n\r\n", 200, 0, ""},
       {{"cgi_request_url", "https://h/api"}, {"cgi_request_method", "Post"}, {"cgi_request_comsume", "1234"},
        {"cgi_request_result", "0"}}},
      {"download answered 302", false, "", {"", "", 302, 0, ""},
       {{"cgi_request_url", "https://h/api"}, {"cgi_request_method", "Download"}, {"cgi_request_comsume", "1234"},
        {"cgi_request_result", "0"}}},
      {"download answered 404", false, "", {"", "HTTP/1.1 404 Not Found\r\n\r\n", 404, 0, ""},
       {{"cgi_request_url", "https://h/api"}, {"cgi_request_method", "Download"}, {"cgi_request_comsume", "1234"},
        {"cgi_request_result", "-1"}, {"cgi_request_body", "null"}, {"cgi_request_http_code", "404"},
        {"cgi_request_error_code", "0"}, {"cgi_request_response_body", ""},
        {"cgi_request_response_header", "HTTP/1.1 404 Not Found\r\n\r\n"}}},
      {"post that reached nobody", true, R"({"a":1})", {"", "", 0, 7, "Couldn't connect to server"},
       {{"cgi_request_url", "https://h/api"}, {"cgi_request_method", "Post"}, {"cgi_request_comsume", "1234"},
        {"cgi_request_result", "-1"}, {"cgi_request_body", R"({"a":1})"}, {"cgi_request_http_code", "0"},
        {"cgi_request_error_code", "7"}, {"cgi_request_response_body", ""}, {"cgi_request_response_header", ""}}},
      {"long post answered 500", true, long_body, {"{\"e\":1}", "HTTP/1.1 500 x\r\n\r\n", 500, 0, ""},
       {{"cgi_request_url", "https://h/api"}, {"cgi_request_method", "Post"}, {"cgi_request_comsume", "1234"},
        {"cgi_request_result", "-1"}, {"cgi_request_body", long_body.substr(0, reporting::kCgiMonitorValueLimit)},
        {"cgi_request_http_code", "500"}, {"cgi_request_error_code", "0"},
        {"cgi_request_response_body", "{\"e\":1}"}, {"cgi_request_response_header", "HTTP/1.1 500 x\r\n\r\n"}}},
  };
  FakeClock clock;
  MonitorRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The two-argument constructor gives method "Post" with its body, and the URL-only one gives
    // "Download", as the expected maps show.
    const http::CgiMonitor monitor = c.post ? http::CgiMonitor("https://h/api", c.body) : http::CgiMonitor("https://h/api");
    // Every case expects exactly 1234. So the monitor must read the clock when it is built and
    // again in Report, with only this step in between.
    clock.Advance(std::chrono::milliseconds(1234));
    monitor.Report(c.response);
    // Take also empties the recorder, so each case sees only its own single event.
    const auto events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "cgi_monitor");
    EXPECT_EQ(events[0].params, c.expected);
  }
}

TEST(CgiMonitorTest, TheDurationSpansTheCallOnTheMonotonicClock) {
  testsupport::SharedTestCaFile();
  FakeClock clock;
  TestHttpServer server(Scheme::kHttps);
  // While the request is in the server's hands, the clock moves on.
  server.SetRoute("/api", Route{.respond = [&clock](const RecordedRequest&) {
                                  clock.Advance(std::chrono::milliseconds(1500));
                                  return Route{.body = "ok"};
                                }});
  MonitorRecorder recorder;
  EXPECT_EQ(http::CurlPostJson(server.Url("/api"), "{}").body, "ok");
  const auto events = recorder.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_comsume"), "1500");
}

}  // namespace
