// The choice of the maker's service addresses: the debug switch in either hive, a service
// without a test address, and the ZERIVIVO_SERVICE_BASE override.
#include "src/impl/http/service_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/impl/http/curl_post.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/fake_registry.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"
#include "utils/registry.h"

namespace {

using http::Service;
using http::ServiceBases;

// ZERIVIVO_CA_FILE is set before anything reads the settings of the process.
class CaEnvironment : public testing::Environment {
 public:
  // Checks how service addresses are chosen. ServiceUrl puts a production or test base in front of
  // a path. The api_debug_mode value in either registry hive selects the test base, except for the
  // app-detail service. ParseServiceBase accepts only an https override, which ChooseServiceBase
  // then uses in both modes. A global environment sets up the shared test CA file once. Tests
  // install known bases with SetServiceBasesForTesting, write registry values under a
  // FakeRegistry, and restore the built-in bases by passing nullopt.
  void SetUp() override { testsupport::SharedTestCaFile(); }
};
// Registered at namespace scope, so gtest runs SetUp before any test; gtest takes ownership of the
// environment.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new CaEnvironment);

// The services that every table below walks through; kAppDetail is the one expected to ignore the
// debug switch.
const std::vector<Service> kServices = {Service::kClientUpdate, Service::kDownloaderPolicy, Service::kAppDetail,
                                        Service::kGateway};

TEST(ServiceUrlTest, TheDebugSwitchInEitherHiveSelectsTheTestBaseWhereThereIsOne) {
  // Init sets the client_key under which the tests write api_debug_mode in either hive.
  ClientPaths::Instance().Init(L"Zerivivo");
  const std::wstring& key = ClientPaths::Instance().client_key();
  http::SetServiceBasesForTesting(ServiceBases{"https://prod.example", "https://test.example"});
  struct Case {
    const char* label;
    std::optional<uint64_t> user;
    std::optional<uint64_t> machine;
    bool debug;
  };
  // Only the value 1 turns debug on. A 1 in either hive is enough, even when the other hive holds
  // 0, and 2 in both counts as off.
  const std::vector<Case> cases = {
      {"no switch", std::nullopt, std::nullopt, false},
      {"per user", 1, std::nullopt, true},
      {"machine-wide", std::nullopt, 1, true},
      {"per user off, machine-wide on", 0, 1, true},
      {"a value other than 1", 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh FakeRegistry per case, so values written for one case do not carry into the next.
    testsupport::FakeRegistry registry;
    if (c.user) utils::RegWriteQword(HKEY_CURRENT_USER, key, L"api_debug_mode", *c.user);
    if (c.machine) utils::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"api_debug_mode", *c.machine);
    for (const Service service : kServices) {
      // The app-detail service has one address for both.
      const bool test = c.debug && service != Service::kAppDetail;
      EXPECT_EQ(http::ServiceUrl(service, "/v3/pczuq_client_update"),
                std::string(test ? "https://test.example" : "https://prod.example") + "/v3/pczuq_client_update");
    }
  }
  // An empty test base leaves every service on production.
  http::SetServiceBasesForTesting(ServiceBases{"https://prod.example", ""});
  testsupport::FakeRegistry registry;
  utils::RegWriteQword(HKEY_CURRENT_USER, key, L"api_debug_mode", 1);
  for (const Service service : kServices) EXPECT_EQ(http::ServiceUrl(service, "/p"), "https://prod.example/p");
  // Puts the built-in bases back, so the later tests see them.
  http::SetServiceBasesForTesting(std::nullopt);
}

TEST(ServiceUrlTest, ATestPointsTheServicesAtItsLoopbackServers) {
  ClientPaths::Instance().Init(L"Zerivivo");
  testsupport::TestHttpServer production(testsupport::Scheme::kHttps);
  testsupport::TestHttpServer test(testsupport::Scheme::kHttps);
  production.SetRoute("/pczuqopen/pczuq_recall", testsupport::Route{.body = "from production"});
  testsupport::FakeRegistry registry;
  {
    // For this scope the production base points at one loopback server and the test base at the
    // other, so a real post reaches the production server.
    const testsupport::UseTestService use(production, &test);
    EXPECT_EQ(http::CurlPostJson(http::ServiceUrl(Service::kGateway, "/pczuqopen/pczuq_recall"), "{}").body,
              "from production");
    utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"api_debug_mode", 1);
    EXPECT_EQ(http::ServiceUrl(Service::kGateway, "/p"), test.Url("/p"));
    EXPECT_EQ(http::ServiceUrl(Service::kAppDetail, "/p"), production.Url("/p"));
  }
  // Debug mode is still on here because the FakeRegistry outlives the inner scope, so the gateway
  // returns to its built-in test base rather than to production.
  EXPECT_EQ(http::ServiceUrl(Service::kGateway, "/p"), http::BuiltInServiceBases(Service::kGateway).test + "/p");
}

TEST(ServiceUrlTest, TheBuiltInBasesAreHttpsUnderTheReservedDomain) {
  for (const Service service : kServices) {
    const ServiceBases bases = http::BuiltInServiceBases(service);
    for (const std::string& base : {bases.production, bases.test}) {
      if (base.empty()) continue;
      EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
      EXPECT_TRUE(base.ends_with(".invalid")) << base;
    }
  }
}

TEST(ServiceUrlTest, TheOverrideMustBeHttpsAndReplacesBothBases) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> base;  // none: refused or unset
  };
  // One trailing slash or several is dropped, and the scheme check ignores case. A plain http
  // value, a file URL, an https value without a host and a value without a scheme are all refused.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"https://local.example:8443", "https://local.example:8443"},
      {"https://local.example/", "https://local.example"},
      {"https://local.example/api//", "https://local.example/api"},
      {"HTTPS://LOCAL.EXAMPLE", "HTTPS://LOCAL.EXAMPLE"},
      {"http://local.example", std::nullopt},
      {"file:///etc", std::nullopt},
      {"https://", std::nullopt},
      {"local.example", std::nullopt},
  };
  const ServiceBases bases{"https://prod.example", "https://test.example"};
  testsupport::LogCapture log("service_url_test");
  size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const std::optional<std::string> base = http::ParseServiceBase(c.value);
    EXPECT_EQ(base, c.base);
    // Only a value that was set and then refused counts; an unset variable is expected to log
    // nothing.
    if (c.value && !c.base) ++refused;
    // A parsed override wins in both modes; without one, the debug flag picks between the test and
    // production bases.
    for (const bool debug : {false, true}) {
      const std::string expected = c.base ? *c.base : (debug ? bases.test : bases.production);
      EXPECT_EQ(http::ChooseServiceBase(bases, debug, base), expected);
    }
  }
  const std::string text = log.Text();
  size_t lines = 0;
  // Counts each occurrence of the variable's name in the captured log. The total must equal the
  // number of refused values: one mention per refusal and none for accepted or unset values.
  for (size_t at = text.find("ZERIVIVO_SERVICE_BASE"); at != std::string::npos;
       at = text.find("ZERIVIVO_SERVICE_BASE", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, refused);
}

}  // namespace
