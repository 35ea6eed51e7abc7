// The client-update request against the scripted service over HTTPS: the body sent, the answers
// the engine takes or refuses with their error codes and log lines, the WinHTTP second attempt,
// and the debug switch's test address.
#include "src/impl/client_update_request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/global_config/global_config.h"
#include "src/impl/env_info.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/fake_registry.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/registry.h"

namespace {

using nlohmann::json;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// The CA file is named before anything reads the process's settings; every environment record
// of the process is taken from one generated machine.
class RequestEnvironment : public testing::Environment {
 public:
  // The fake machine is kept in a member so it stays the current machine for every test in the
  // process, until TearDown releases it.
  void SetUp() override {
    testsupport::SharedTestCaFile();
    ClientPaths::Instance().Init(L"Zerivivo");
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("request-machine");
  }
  // Releasing the machine here ends its use once the last test has run, rather than at static
  // destruction.
  void TearDown() override {
    machine_.reset();
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
// Registering through a namespace-scope constant runs before main starts the tests; gtest takes
// ownership of the environment object.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new RequestEnvironment);

// One fixed 32-hex-digit checksum shared by every component that Component builds.
const char kMd5[] = "9e107d9d372bb6826bd81d3542a419d6";

// A well-formed component: size 2048, type 1, an https address under cdn.example named after the
// component, the shared md5 and version "3.1". The refused cases below each break one field of a
// copy of it.
json Component(const std::string& name) {
  return {{"size", 2048}, {"type", 1}, {"name", name}, {"url", "https://cdn.example/" + name + ".7z"},
          {"md5", kMd5},  {"version", "3.1"}};
}

// The data part that taken answers must read back unchanged. Its two components sit at indexes 0
// ("store") and 1 ("engine"), and those are the indexes the failure log lines name.
json GoodData() {
  return {{"version", "5.0.0.1"}, {"exp_id", "x9"}, {"components", {Component("store"), Component("engine")}}};
}

// The envelope with code 0 and msg "ok". Per the cases below, only a numeric code equal to 0 makes
// the answer taken.
json Answer(const json& data) { return {{"code", 0}, {"msg", "ok"}, {"data", data}}; }

// Resets the error fields a request writes.
void ClearErrors() {
  GlobalConfig& config = GlobalConfig::Instance();
  // A chained assignment, so all five fields end at 0 and a later Errors() shows only what the
  // next request wrote.
  config.error_code = config.detail_code_0 = config.detail_code_1 = config.detail_code_2 = config.detail_code_3 = 0;
}

// The order is error_code, then detail codes 0 to 3. For a post that fails twice this reads as {1,
// libcurl HTTP status, libcurl error, WinHTTP HTTP status, WinHTTP error}, e.g. {1, 0, 52, 404,
// 12030}.
std::vector<int32_t> Errors() {
  const GlobalConfig& config = GlobalConfig::Instance();
  return {config.error_code, config.detail_code_0, config.detail_code_1, config.detail_code_2, config.detail_code_3};
}

class ClientUpdateRequestTest : public testing::Test {
 protected:
  // Every test starts from zero error fields, whatever the tests before it left behind.
  void SetUp() override { ClearErrors(); }

  // The request made with the service's answers in this order, and what the log got meanwhile.
  std::optional<ClientUpdateInfo> Request(const std::vector<Route>& answers, std::string& log) {
    // The script serves the routes in order, one per incoming request to the client-update path.
    server_.SetScript(kClientUpdatePath, answers);
    // The counter gives each capture its own name (request-1, request-2, ...), so a loop of cases
    // never reuses one.
    testsupport::LogCapture capture("request-" + std::to_string(++logs_));
    std::optional<ClientUpdateInfo> info = RequestClientUpdateInfo();
    // The text is read while the capture is still alive; it ends when this helper returns.
    log = capture.Text();
    return info;
  }

  // Members are built in declaration order: use_ takes server_, so it has to come after server_.
  testsupport::FakeRegistry registry_;
  TestHttpServer server_{Scheme::kHttps};
  // Points the request code at server_ for the lifetime of the fixture.
  testsupport::UseTestService use_{server_};
  // Collects the monitoring reports that each HTTP client sends, so a test can count them with
  // Take().
  httptest::MonitorRecorder monitor_;
  int logs_ = 0;
};

// Worked case: (5 << 32) + 3000000000 is 24474836480, and the body must carry 3000000000, its low
// 32 bits.
TEST_F(ClientUpdateRequestTest, TheBodyIsTheCompactSortedRequestWithAFreshEnvironmentRecord) {
  // A channel above 2^32 is sent as its low 32 bits.
  GlobalConfig::Instance().channel_id = (uint64_t{5} << 32) + 3000000000u;
  std::string log;
  ASSERT_TRUE(Request({Route{.body = Answer(GoodData()).dump()}}, log));
  // Restores the default channel 2000 once the request is made.
  GlobalConfig::Instance().channel_id = 2000;

  const std::vector<testsupport::RecordedRequest> recorded = server_.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/v3/pczuq_client_update");
  const json body = json::parse(recorded[0].body);
  // nlohmann's default object keeps its keys sorted, and dump() with no indent is compact. The raw
  // body equals its own re-dump only if the sender wrote it that way.
  EXPECT_EQ(recorded[0].body, body.dump()) << "not compact with sorted keys";
  // GetEnvInfo is called after the request, so equality shows the record sent matches a freshly
  // taken one from the same fake machine.
  const json expected = {{"guid", TolvexClient::TolvexDeviceId()},
                         {"scene", 2},
                         {"supply_channel", 3000000000u},
                         {"oem_type", 0},
                         {"env_info", GetEnvInfo()}};
  EXPECT_EQ(body, expected);
  EXPECT_EQ(body["env_info"]["guid"], TolvexClient::TolvexDeviceId());
  // One successful libcurl post produces exactly one report.
  EXPECT_EQ(monitor_.Take().size(), 1u);
}

TEST_F(ClientUpdateRequestTest, AnswersTakenOrRefused) {
  // Replaces one key of the component at index 1, which is why the expected log lines say
  // components[1].
  const auto with = [](json data, const char* key, json value) {
    data["components"][1][key] = std::move(value);
    return Answer(data).dump();
  };
  json no_md5 = GoodData();
  no_md5["components"][0].erase("md5");
  json no_exp = GoodData();
  no_exp.erase("exp_id");
  json no_code = Answer(GoodData());
  no_code.erase("code");
  json text_code = Answer(GoodData());
  // The text "0" is refused while the number 0.0 below is taken, so the check is on a numeric
  // value and not on its text.
  text_code["code"] = "0";
  json float_code = Answer(GoodData());
  float_code["code"] = 0.0;

  struct Case {
    const char* label;
    std::string body;
    bool taken;
    std::string log;  // "": nothing logged
  };
  // A taken answer leaves every error field 0. A refused one sets error_code 6 with all detail
  // codes 0, as the check in the loop shows.
  const std::vector<Case> cases = {
      {"good", Answer(GoodData()).dump(), true, ""},
      {"code 0.0", float_code.dump(), true, ""},
      {"no exp_id", Answer(no_exp).dump(), true, ""},
      {"code 1", json{{"code", 1}, {"data", GoodData()}}.dump(), false, ""},
      {"code the text 0", text_code.dump(), false, ""},
      {"no code", no_code.dump(), false, ""},
      {"no components", Answer({{"version", "5"}, {"components", json::array()}}).dump(), false, ""},
      {"no data", json{{"code", 0}}.dump(), false,
       "json parse fail, [json.exception.out_of_range.403] key 'data' not found"},
      {"component without md5", Answer(no_md5).dump(), false, "json parse fail, components[0]: \"md5\": missing"},
      {"name ..", with(GoodData(), "name", ".."), false, "json parse fail, components[1]: \"name\""},
      {"name with /", with(GoodData(), "name", "a/b"), false, "json parse fail, components[1]: \"name\""},
      {"version a number", with(GoodData(), "version", 3), false, "json parse fail, components[1]: \"version\""},
      {"http url", with(GoodData(), "url", "http://cdn.example/e.7z"), false,
       "json parse fail, components[1]: \"url\""},
      {"negative size", with(GoodData(), "size", -5), false, "json parse fail, components[1]: \"size\""},
      {"type above 32 bits", with(GoodData(), "type", 4294967297u), false, "json parse fail, components[1]: \"type\""},
      {"not JSON", "<html>busy</html>", false, "json parse fail, [json.exception.parse_error.101]"},
      {"a JSON array", "[0]", false, "json parse fail, [json.exception.type_error.305]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearErrors();
    const int64_t before = server_.Requests();
    std::string log;
    const std::optional<ClientUpdateInfo> info = Request({Route{.body = c.body}}, log);
    EXPECT_EQ(info.has_value(), c.taken);
    // The post itself succeeded, so no HTTP status or transport error is recorded for a refused
    // answer.
    EXPECT_EQ(Errors(), (std::vector<int32_t>{c.taken ? 0 : 6, 0, 0, 0, 0}));
    if (c.log.empty()) {
      // An empty expected log means neither " fail" nor " error" may appear anywhere in the
      // captured text.
      EXPECT_EQ(log.find(" fail"), std::string::npos) << log;
      EXPECT_EQ(log.find(" error"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Exactly one request per case: a refused answer is not sent again over WinHTTP, unlike the
    // failed posts in the next test.
    EXPECT_EQ(server_.Requests(), before + 1) << "one libcurl post";
  }

  // The good answer read in full; without an experiment id it is written back without the key.
  std::string log;
  const std::optional<ClientUpdateInfo> good = Request({Route{.body = Answer(GoodData()).dump()}}, log);
  ASSERT_TRUE(good);
  // Converting the parsed info back to JSON gives GoodData exactly, so every field survives the
  // round trip.
  EXPECT_EQ(json(*good), GoodData());
  const std::optional<ClientUpdateInfo> without = Request({Route{.body = Answer(no_exp).dump()}}, log);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->exp_id, std::nullopt);
  // The written-back text equals the compact, sorted dump of the data without the key, so no null
  // exp_id is emitted.
  EXPECT_EQ(ClientUpdateInfoText(*without), no_exp.dump());
}

TEST_F(ClientUpdateRequestTest, AFailedLibcurlPostIsSentOnceMoreOverWinHttp) {
  // A good answer, used as the second route so that the WinHTTP attempt succeeds.
  const Route good{.body = Answer(GoodData()).dump()};
  struct Case {
    const char* label;
    std::vector<Route> answers;
    bool taken;
    std::vector<int32_t> errors;
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
  };
  // The first route answers libcurl and the second answers WinHTTP. An empty 200 body also counts
  // as a failed libcurl post. When WinHTTP then succeeds, every error field stays 0; when both
  // fail, error_code is 1 and the detail codes carry each client's status and error.
  const std::vector<Case> cases = {
      {"502, then a good answer", {Route{.body = "bad gateway", .status = 502}, good}, true, {0, 0, 0, 0, 0},
       {"curl post error, httpcode 502, errorcode 0"}, {"winhttp post error"}},
      {"an empty body, then a good answer", {Route{.body = ""}, good}, true, {0, 0, 0, 0, 0},
       {"curl post error, httpcode 200, errorcode 0"}, {"winhttp post error"}},
      {"502, then 503", {Route{.body = "bad gateway", .status = 502}, Route{.body = "busy", .status = 503}}, false,
       {1, 502, 0, 503, 0},
       {"curl post error, httpcode 502, errorcode 0", "winhttp post error, httpcode 503, errorcode 0"}, {}},
      {"no answer at all", {Route{.close_before_headers = true}}, false, {1, 0, 52, 404, 12030},
       {"curl post error, httpcode 0, errorcode 52 (" + std::string(curl_easy_strerror(CURLE_GOT_NOTHING)) + ")\n",
        "winhttp post error, httpcode 404, errorcode 12030 (the connection to the server was reset or ended)\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearErrors();
    // Drains reports left by earlier cases, so the count of two at the end belongs to this case
    // alone.
    monitor_.Take();
    const int64_t before = server_.Requests();
    std::string log;
    const std::optional<ClientUpdateInfo> info = Request(c.answers, log);
    EXPECT_EQ(info.has_value(), c.taken);
    if (info) {
      EXPECT_EQ(json(*info), GoodData());
    }
    EXPECT_EQ(Errors(), c.errors);
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string& line : c.not_logged) EXPECT_EQ(log.find(line), std::string::npos) << line;
    // Every attempt carried the very same body: one environment record per request.
    const std::vector<testsupport::RecordedRequest> recorded = server_.Recorded();
    // At least the libcurl attempt and the WinHTTP attempt reached the server during this case.
    ASSERT_GE(recorded.size(), static_cast<size_t>(before + 2));
    // Each later attempt is compared with recorded[before], the first attempt of this case.
    for (size_t i = before + 1; i < recorded.size(); ++i) EXPECT_EQ(recorded[i].body, recorded[before].body);
    // One report from libcurl and one from WinHTTP.
    EXPECT_EQ(monitor_.Take().size(), 2u) << "one report per client";
  }
}

TEST_F(ClientUpdateRequestTest, TheDebugSwitchSendsTheRequestToTheTestAddress) {
  TestHttpServer test_server(Scheme::kHttps);
  // Only the test server holds the good answer. The main server's "{}" has no code and would be
  // refused, so a taken answer proves the request went to the test address.
  test_server.SetRoute(kClientUpdatePath, Route{.body = Answer(GoodData()).dump()});
  server_.SetRoute(kClientUpdatePath, Route{.body = "{}"});
  const testsupport::UseTestService use(server_, &test_server);
  // The switch is a QWORD 1 named api_debug_mode under the client key in HKEY_CURRENT_USER,
  // written into the fixture's fake registry.
  utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"api_debug_mode", 1);

  const std::optional<ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(json(*info), GoodData());
  EXPECT_EQ(test_server.Requests(), 1);
  // The main server saw no request at all; there was no fallback to it.
  EXPECT_EQ(server_.Requests(), 0);
}

}  // namespace
