// The monitor's events through the real reporting chain to the reporting peer, which decodes
// what arrives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reporting/event_reporter.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/curl_upload.h"
#include "tests/support/report_peer.h"
#include "tests/support/reporting_environment.h"
#include "tests/support/report_peer_key.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

using testsupport::DecodedReport;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// Sends a failing JSON post and a failing file upload to an HTTPS test server. It then waits for
// the reporting peer to decode the two "cgi_monitor" events that the real reporting chain
// delivers, and checks each event's parameters. MonitorReportingEnvironment registers with the
// shared reporting environment so that the test CA file is in place before settings are read.
// ReceiveMonitorEvents polls the peer's list of received reports, and Param looks up one key in a
// decoded report. kBound caps each wait.
constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// The monitored requests go to the HTTPS test servers.
class MonitorReportingEnvironment : public testsupport::ReportingEnvironment {
 protected:
  // Runs before the settings are read, so the CA file is already known when the reporting chain
  // and the monitored requests first look for it.
  void BeforeSettingsRead() override { testsupport::SharedTestCaFile(); }
};
// Initialised at namespace scope, so the environment is registered before any test runs, and
// ReceiveMonitorEvents can reach its peer.
MonitorReportingEnvironment* const g_reporting =
    testsupport::ReportingEnvironment::Register(new MonitorReportingEnvironment);

// The next `count` "cgi_monitor" events that arrive.
std::vector<DecodedReport> ReceiveMonitorEvents(size_t count) {
  std::vector<DecodedReport> events;
  // seen counts the received reports already examined, and each wait asks for one report more than
  // that. Reports with other event codes are skipped without being read twice. A wait that times
  // out ends the loop early, so fewer than count events come back, and the caller's size assertion
  // catches that.
  for (size_t seen = 0; events.size() < count;) {
    if (!g_reporting->peer().WaitForReceived(seen + 1, kBound)) break;
    const auto all = g_reporting->peer().Received();
    for (; seen < all.size(); ++seen) {
      if (all[seen].event_code == "cgi_monitor") events.push_back(all[seen]);
    }
  }
  return events;
}

std::string Param(const DecodedReport& report, const std::string& key) {
  for (const auto& [name, value] : report.params) {
    if (name == key) return value;
  }
  // Returns a marker that no expected value equals, so a missing key fails the comparison and
  // shows up in the message instead of matching an empty expectation.
  return "<missing>";
}

TEST(MonitorReportTest, FailedRequestsArriveWithTheirNineKeysAndACutBody) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/api", Route{.body = R"({"error":1})", .status = 500});
  server.SetRoute("/upload", Route{.body = "refused", .status = 503});
  std::string content;
  // Builds the text "0,1,2,..." until it is at least three times the value limit. The uploaded
  // file's body must then appear in the report cut to exactly kCgiMonitorValueLimit characters.
  for (int i = 0; content.size() < 3 * reporting::kCgiMonitorValueLimit; ++i) content += std::to_string(i) + ",";
  const std::filesystem::path file = testsupport::MakeTestDir("report") / "bundle";
  std::ofstream(file, std::ios::binary) << content;

  EXPECT_EQ(http::CurlPostJson(server.Url("/api"), R"({"channel":7})").http_code, 500);
  EXPECT_EQ(http::CurlUploadFile(server.Url("/upload"), file).http_code, 503);
  const std::vector<DecodedReport> events = ReceiveMonitorEvents(2);
  ASSERT_EQ(events.size(), 2u);
  // The facade may hand its first events to threads of their own: their order is not fixed.
  const bool post_first = Param(events[0], "cgi_request_url") == server.Url("/api");
  const DecodedReport& post_event = events[post_first ? 0 : 1];
  const DecodedReport& upload_event = events[post_first ? 1 : 0];

  struct Row {
    const char* key;
    std::string post;
    std::string upload;
  };
  // Both failures are HTTP statuses, so both report result -1 with error code 0. The post's
  // response body is reported as it came, while the upload's is expected empty even though its
  // server answered with text.
  const std::vector<Row> rows = {
      {"cgi_request_url", server.Url("/api"), server.Url("/upload")},
      {"cgi_request_method", "Post", "Post"},
      {"cgi_request_result", "-1", "-1"},
      {"cgi_request_body", R"({"channel":7})", content.substr(0, reporting::kCgiMonitorValueLimit)},
      {"cgi_request_http_code", "500", "503"},
      {"cgi_request_error_code", "0", "0"},
      {"cgi_request_response_body", R"({"error":1})", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Param(post_event, row.key), row.post) << row.key;
    EXPECT_EQ(Param(upload_event, row.key), row.upload) << row.key;
  }
  // The package encoding turns line breaks into blanks; the status line leads.
  EXPECT_EQ(Param(post_event, "cgi_request_response_header").rfind("HTTP/1.1 500 ", 0), 0u);
  EXPECT_EQ(Param(upload_event, "cgi_request_response_header").rfind("HTTP/1.1 503 ", 0), 0u);
  // The duration depends on the machine, so it is only checked to be a non-empty run of decimal
  // digits.
  for (const DecodedReport* event : {&post_event, &upload_event}) {
    const std::string duration = Param(*event, "cgi_request_comsume");
    EXPECT_FALSE(duration.empty());
    EXPECT_EQ(duration.find_first_not_of("0123456789"), std::string::npos) << duration;
  }
}

}  // namespace
