// The feedback-group request against the scripted HTTPS gateway (test CA): the body and header
// lines it sends, and what it makes of each kind of answer, failures and a stall included.
#include "src/tool/feedback/feedback_group.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "src/global_config/global_config.h"
#include "src/impl/http/transfer_limits.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"
#include "utils/registry.h"

namespace {

using nlohmann::json;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// The HTTPS clients trust the test CA, which is read once per process: first of all.
class FeedbackGroupEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    // Gives ClientPaths its client name before any test reads client_key() for the registry.
    ClientPaths::Instance().Init(L"Zerivivo");
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new FeedbackGroupEnvironment);

// Upper-case hex only, so a request id in lower case would fail the match.
constexpr char kGuid[] = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
const std::string kLink = "https://qun.zerivivo.invalid/join?g=777";

// The gateway's answer with `group` as the text of "content".
std::string AnswerWithContent(const std::string& content) {
  // Puts `content` as a JSON string at queue[0].items[0].fieldS.content, so the fetch must parse
  // twice: once for the answer and again for the content.
  return json{{"queue", json::array({{{"items", json::array({{{"fieldS", {{"content", content}}}}})}}})}}.dump();
}
// Serialises the group first, so the answer carries JSON inside a string.
std::string AnswerWithGroup(const json& group) { return AnswerWithContent(group.dump()); }

TEST(FeedbackGroupRequest, BodyAndHeaderLines) {
  // The regex requires compact output with keys in sorted order, letting only the request id vary.
  const std::string body = BuildGroupCfgRequest("installer", 0);
  const std::regex expected(std::string(R"(\{"condition":\{"bid":"zuqpcclient","listS":\{"error_code":\{"repStr":\["0"\]\},)") +
                            R"("scene":\{"repStr":\["installer"\]\}\}\},"reqHead":\{"cmd":"RecallBbsFeedbackCfg",)" +
                            R"("requestId":")" + kGuid + R"("\}\})");
  EXPECT_TRUE(std::regex_match(body, expected)) << body;

  // An empty scene is sent as the fixed placeholder shown, and a negative code as its decimal
  // text.
  const json unknown_scene = json::parse(BuildGroupCfgRequest("", -7));
  EXPECT_EQ(unknown_scene["condition"]["listS"]["scene"]["repStr"], json::array({"unkown"}));
  EXPECT_EQ(unknown_scene["condition"]["listS"]["error_code"]["repStr"], json::array({"-7"}));
  // Two builds with the same input must still carry different request ids.
  EXPECT_NE(json::parse(BuildGroupCfgRequest("a", 1))["reqHead"]["requestId"],
            json::parse(BuildGroupCfgRequest("a", 1))["reqHead"]["requestId"])
      << "a new request id each time";

  // Content-Length must equal the body's byte count.
  EXPECT_EQ(GroupCfgHeaderLines(body),
            (std::vector<std::string>{"Content-Type: application/json",
                                      "Content-Length: " + std::to_string(body.size()),
                                      "Ual-Access-Businessid: zuqpcclient"}));
}

class FeedbackGroupFetch : public testing::Test {
 protected:
  // Other tests in the process may leave the global error code changed, so each test starts from
  // 0.
  void SetUp() override { GlobalConfig::Instance().error_code = 0; }

  httptest::MonitorRecorder monitor_;
  TestHttpServer server_{Scheme::kHttps};
  testsupport::UseTestService service_{server_};
};

TEST_F(FeedbackGroupFetch, TheRequestCarriesTheRunsErrorCode) {
  GlobalConfig::Instance().error_code = 3;
  // xk_number is sent as a JSON number and must come back as decimal text.
  server_.SetRoute(kGroupCfgPath, Route{.body = AnswerWithGroup({{{"xk_number", 777}, {"xk_group_link", kLink}}})});

  const FeedbackInfo info = FetchXKGroupCfg();
  EXPECT_EQ(info.xk_number, "777");
  EXPECT_EQ(info.xk_group_link, kLink);
  const std::vector<testsupport::RecordedRequest> requests = server_.Recorded();
  ASSERT_EQ(requests.size(), 1u);
  const testsupport::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kGroupCfgPath);
  // The recorded headers are keyed in lower case.
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("content-length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.headers.at("ual-access-businessid"), "zuqpcclient");
  const json body = json::parse(request.body);
  // Re-dumping the parsed body gives the same bytes only if it was sent compact, with keys in the
  // sorted order nlohmann's default object uses.
  EXPECT_EQ(request.body, body.dump()) << "compact, keys sorted";
  EXPECT_EQ(body["condition"]["listS"]["error_code"]["repStr"], json::array({"3"}));
  EXPECT_EQ(body["condition"]["listS"]["scene"]["repStr"], json::array({"installer"}));
  EXPECT_EQ(monitor_.Take().size(), 1u) << "one cgi_monitor report";
}

TEST_F(FeedbackGroupFetch, Answers) {
  // Default-constructed info holds the values a failed fetch falls back to.
  const FeedbackInfo defaults;
  const std::string kFail = "curl request fail, ";
  const std::string kParse = "json parse fail, message: ";
  struct Case {
    std::string what;
    Route route;
    std::string number;  // the defaults' when empty
    std::string link;    // the defaults' when empty
    std::string log;     // a line that must be logged; empty: no failure line at all
  };
  // Fields are read number first. A failure on the link keeps the number already read (42), while
  // a failure on the number leaves both at their defaults. 18446744073709551615 is 2^64-1 and is
  // accepted, but 2^64 arrives as a double and is refused.
  const Case cases[] = {
      {"a whole number", {.body = AnswerWithGroup({{{"xk_number", 123456789}, {"xk_group_link", kLink}}})},
       "123456789", kLink, ""},
      {"the largest number", {.body = AnswerWithContent(R"([{"xk_number":18446744073709551615,"xk_group_link":")" + kLink + R"("}])")},
       "18446744073709551615", kLink, ""},
      {"a floating number is cut", {.body = AnswerWithGroup({{{"xk_number", 98765.99}, {"xk_group_link", kLink}}})},
       "98765", kLink, ""},
      {"200 with an empty body", {.body = ""}, "", "", kFail + "error_code: 0, http_code: 200"},
      {"500", {.body = "oops", .status = 500}, "", "", kFail + "error_code: 0, http_code: 500"},
      {"not JSON", {.body = "<html>"}, "", "", kParse + "[json.exception.parse_error"},
      {"the number as a string", {.body = AnswerWithGroup({{{"xk_number", "123"}, {"xk_group_link", kLink}}})},
       "", "", kParse + "[json.exception.type_error.302] type must be number, but is string"},
      {"no link", {.body = AnswerWithGroup({{{"xk_number", 42}}})}, "42", "",
       kParse + "[json.exception.type_error.302] type must be string, but is null"},
      {"an http link", {.body = AnswerWithGroup({{{"xk_number", 42}, {"xk_group_link", "http://qun.zerivivo.invalid/j"}}})},
       "42", "", kParse + "xk_group_link is not an https link"},
      {"a program as the link", {.body = AnswerWithGroup({{{"xk_number", 42}, {"xk_group_link", "/usr/bin/xterm"}}})},
       "42", "", kParse + "xk_group_link is not an https link"},
      {"content holds an object", {.body = AnswerWithGroup({{"xk_number", 42}, {"xk_group_link", kLink}})}, "", "",
       kParse + "[json.exception.type_error.305]"},
      {"content is not JSON", {.body = AnswerWithContent("[{")}, "", "", kParse + "[json.exception.parse_error"},
      {"an empty queue", {.body = R"({"queue":[]})"}, "", "",
       kParse + "[json.exception.type_error.302] type must be string, but is null"},
      {"an answer that is an array", {.body = "[1]"}, "", "", kParse + "[json.exception.type_error.305]"},
      {"a negative number", {.body = AnswerWithGroup({{{"xk_number", -1}, {"xk_group_link", kLink}}})}, "", "",
       kParse + "xk_number -1 is not within 0 to 2^64-1"},
      {"a huge number", {.body = AnswerWithContent(R"([{"xk_number":1e30,"xk_group_link":")" + kLink + R"("}])")},
       "", "", kParse + "xk_number 1e+30 is not within 0 to 2^64-1"},
      {"2^64", {.body = AnswerWithContent(R"([{"xk_number":18446744073709551616,"xk_group_link":")" + kLink + R"("}])")},
       "", "", kParse + "xk_number 1.8446744073709552e+19 is not within 0 to 2^64-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the one route on the same server.
    server_.SetRoute(kGroupCfgPath, c.route);
    // A fresh capture per case, so the checks see only this fetch's log.
    testsupport::LogCapture log("feedback_group");
    const FeedbackInfo info = FetchXKGroupCfg();
    EXPECT_EQ(info.xk_number, c.number.empty() ? defaults.xk_number : c.number);
    EXPECT_EQ(info.xk_group_link, c.link.empty() ? defaults.xk_group_link : c.link);
    const std::string text = log.Text();
    if (c.log.empty()) {
      // With no line expected, no " fail, " text may appear at all, which rules out both the
      // request and the parse failure lines.
      EXPECT_EQ(text.find(" fail, "), std::string::npos) << text;
    } else {
      // The "][FetchXKGroupCfg]: " prefix ties the line to this function's log entry.
      EXPECT_NE(text.find("][FetchXKGroupCfg]: " + c.log), std::string::npos) << text;
    }
  }
}

TEST_F(FeedbackGroupFetch, TheDebugSwitchAsksTheTestAddress) {
  TestHttpServer test_server(Scheme::kHttps);
  test_server.SetRoute(kGroupCfgPath, Route{.body = AnswerWithGroup({{{"xk_number", 5}, {"xk_group_link", kLink}}})});
  // A second server takes the place of the test address next to the normal one, so the request
  // counts show which one was asked.
  const testsupport::UseTestService use(server_, &test_server);
  // With api_debug_mode 1 under the current user's client key, the fetch must go to the test
  // server.
  utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"api_debug_mode", 1);

  EXPECT_EQ(FetchXKGroupCfg().xk_number, "5");
  // Set back to 0 right after the fetch, so later tests in the process use the normal address
  // again.
  utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"api_debug_mode", 0);
  EXPECT_EQ(test_server.Requests(), 1);
  EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(FeedbackGroupFetch, AStalledGatewayGivesTheDefaultsWithinTheTimeOut) {
  const http::TransferLimits saved = http::CurrentTransferLimits();
  // Only the low-speed window is cut to 1 s, so a stall times out quickly. The saved limits are
  // restored right after the fetch.
  http::TransferLimits limits = saved;
  limits.low_speed_time = std::chrono::seconds(1);
  http::SetTransferLimitsForTesting(limits);
  server_.SetRoute(kGroupCfgPath, Route{.body = AnswerWithGroup({{{"xk_number", 5}, {"xk_group_link", kLink}}}),
                                        .faults = {{.kind = Fault::Kind::kStall, .after_bytes = -1}}});
  testsupport::LogCapture log("feedback_group_stall");

  const FeedbackInfo info = FetchXKGroupCfg();
  http::SetTransferLimitsForTesting(saved);
  EXPECT_EQ(info.xk_number, FeedbackInfo().xk_number);
  EXPECT_EQ(info.xk_group_link, FeedbackInfo().xk_group_link);
  // curl code 28 is CURLE_OPERATION_TIMEDOUT, and http_code stays 0 because no response arrived.
  EXPECT_NE(log.Text().find("curl request fail, error_code: 28 (" +
                            std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + "), http_code: 0"),
            std::string::npos);
}

}  // namespace
