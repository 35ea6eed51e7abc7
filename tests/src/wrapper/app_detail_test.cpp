// The app-detail request against the scripted service over HTTPS: the answers taken or refused,
// the cache of answers, the body posted, the cut-offs of a long or slow answer, a service whose
// certificate no trusted CA signed, and the request's "cgi_monitor" event at the reporting peer.
#include "src/wrapper/app_detail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/impl/env_info.h"
#include "src/impl/http/service_url.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/reporting_environment.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"

namespace {

using nlohmann::json;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// The requests go to the HTTPS test servers and their "cgi_monitor" events to the reporting peer;
// every environment record of the process is taken from one generated machine.
class AppDetailEnvironment : public testsupport::ReportingEnvironment {
 protected:
  void BeforeSettingsRead() override { testsupport::SharedTestCaFile(); }
  void BeforeInitReport() override { machine_ = std::make_unique<testsupport::CurrentFakeMachine>("app-detail"); }

 public:
  void TearDown() override {
    ReportingEnvironment::TearDown();
    machine_.reset();
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
AppDetailEnvironment* const g_reporting = testsupport::ReportingEnvironment::Register(new AppDetailEnvironment);

json Entry(const std::string& pkg_name) {
  return {{"pkg_name", pkg_name},
          {"app_name", "Pavoli游戏"},
          {"icon", "https://cdn.zerivivo.invalid/icon.png"},
          {"downloader_icon", "https://cdn.zerivivo.invalid/downloader.png"},
          {"developer", "Corvane"}};
}

json Answer(const std::string& pkg_name, const json& entry) {
  return {{"code", 0}, {"data", {{"apps", {{pkg_name, entry}}}}}};
}

AppDetail Detail(const std::string& pkg_name, std::optional<std::string> developer) {
  return {pkg_name, "Pavoli游戏", "https://cdn.zerivivo.invalid/icon.png", "https://cdn.zerivivo.invalid/downloader.png",
          std::move(developer)};
}

class AppDetailRequests : public testing::Test {
 protected:
  // Requests made to the app-detail path so far.
  int64_t Requests() const {
    int64_t count = 0;
    for (const auto& request : server_.Recorded()) count += request.path == kAppDetailPath ? 1 : 0;
    return count;
  }

  TestHttpServer server_{Scheme::kHttps};
  testsupport::UseTestService use_{server_};
};

// Each row asks for a name of its own: answers are kept per name for the life of the process.
TEST_F(AppDetailRequests, AnswersTakenOrRefused) {
  json without_developer = Entry("com.a.nodev");
  without_developer.erase("developer");
  json without_icon = Entry("com.a.noicon");
  without_icon.erase("icon");
  json number_name = Entry("com.a.number");
  number_name["app_name"] = 5;
  json oversized = Entry("com.a.big");
  oversized["developer"] = std::string(kAppDetailAnswerLimit, 'x');
  const json apps_array = {{"data", {{"apps", json::array({Entry("com.a.array")})}}}};

  struct Row {
    std::string pkg_name;
    Route route;
    std::optional<AppDetail> expected;
  };
  const std::vector<Row> rows = {
      {"com.a.full", Route{.body = Answer("com.a.full", Entry("com.a.full")).dump()}, Detail("com.a.full", "Corvane")},
      {"com.a.nodev", Route{.body = Answer("com.a.nodev", without_developer).dump()}, Detail("com.a.nodev", std::nullopt)},
      {"com.a.noicon", Route{.body = Answer("com.a.noicon", without_icon).dump()}, std::nullopt},
      {"com.a.asked", Route{.body = Answer("com.a.other", Entry("com.a.other")).dump()}, std::nullopt},
      {"com.a.404", Route{.body = Answer("com.a.404", Entry("com.a.404")).dump(), .status = 404}, std::nullopt},
      {"com.a.500", Route{.body = "", .status = 500}, std::nullopt},
      {"com.a.empty", Route{.body = ""}, std::nullopt},
      {"com.a.text", Route{.body = "<html>busy</html>"}, std::nullopt},
      {"com.a.array", Route{.body = apps_array.dump()}, std::nullopt},
      {"com.a.number", Route{.body = Answer("com.a.number", number_name).dump()}, std::nullopt},
      {"com.a.big", Route{.body = Answer("com.a.big", oversized).dump()}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pkg_name);
    server_.SetRoute(kAppDetailPath, row.route);
    const int64_t before = Requests();
    EXPECT_EQ(GetAppDetail(row.pkg_name), row.expected);
    EXPECT_EQ(Requests(), before + 1);
    // A kept answer is given again without a request; after a failure the next call asks again.
    EXPECT_EQ(GetAppDetail(row.pkg_name), row.expected);
    EXPECT_EQ(Requests(), before + (row.expected ? 1 : 2));
  }
}

TEST_F(AppDetailRequests, AFailedRequestIsAskedAgainAndItsAnswerKept) {
  server_.SetScript(kAppDetailPath, {Route{.body = "", .status = 500}, Route{.body = Answer("com.b.retry", Entry("com.b.retry")).dump()}});
  EXPECT_EQ(GetAppDetail("com.b.retry"), std::nullopt);
  EXPECT_EQ(GetAppDetail("com.b.retry"), Detail("com.b.retry", "Corvane"));
  EXPECT_EQ(GetAppDetail("com.b.retry"), Detail("com.b.retry", "Corvane"));
  EXPECT_EQ(Requests(), 2);
}

// The post: its path and business id, the compact body with sorted keys and a fresh environment
// record; and its one "cgi_monitor" event, which the reporting peer decodes.
TEST_F(AppDetailRequests, ThePostAndItsMonitorEvent) {
  server_.SetRoute(kAppDetailPath, Route{.body = Answer("com.c.post", Entry("com.c.post")).dump()});
  const size_t reports_before = g_reporting->peer().Received().size();
  ASSERT_TRUE(GetAppDetail("com.c.post"));

  const std::vector<testsupport::RecordedRequest> recorded = server_.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/pc_zuq_client/pczuq_get_app_detail");
  EXPECT_EQ(recorded[0].headers.at("ual-access-businessid"), "se_drm");
  const json body = json::parse(recorded[0].body);
  EXPECT_EQ(recorded[0].body, body.dump()) << "not compact with sorted keys";
  EXPECT_EQ(body, (json{{"env_info", GetEnvInfo()}, {"pkg_name", "com.c.post"}}));

  const std::string url = server_.Url(kAppDetailPath);
  std::vector<std::map<std::string, std::string>> monitored;
  for (size_t seen = reports_before; monitored.empty() && g_reporting->peer().WaitForReceived(seen + 1, kBound);) {
    const auto all = g_reporting->peer().Received();
    for (; seen < all.size(); ++seen) {
      std::map<std::string, std::string> params(all[seen].params.begin(), all[seen].params.end());
      if (all[seen].event_code == "cgi_monitor" && params["cgi_request_url"] == url) monitored.push_back(params);
    }
  }
  ASSERT_EQ(monitored.size(), 1u);
  EXPECT_EQ(monitored[0].at("cgi_request_method"), "Post");
  EXPECT_EQ(monitored[0].at("cgi_request_result"), "0");
}

// A service whose certificate comes from a CA the installer does not trust gives nothing.
TEST_F(AppDetailRequests, ACertificateFromAnotherCaGivesNone) {
  const testsupport::TestCa other("Someone Else's CA");
  TestHttpServer impostor(Scheme::kHttps, &other);
  impostor.SetRoute(kAppDetailPath, Route{.body = Answer("com.d.ca", Entry("com.d.ca")).dump()});
  const testsupport::UseTestService use_impostor(impostor);
  EXPECT_EQ(GetAppDetail("com.d.ca"), std::nullopt);
}

// A service that sends its headers and then nothing more is cut off after 15 s, long before the
// transfer's low-speed rule (a minute) would end it.
TEST_F(AppDetailRequests, AStalledAnswerIsCutOff) {
  server_.SetRoute(kAppDetailPath, Route{.body = Answer("com.e.stall", Entry("com.e.stall")).dump(),
                                         .faults = {{.kind = testsupport::Fault::Kind::kStall, .after_bytes = 10}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetAppDetail("com.e.stall"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
}

}  // namespace
