// Proxies: the user's configuration from the environment, the choice per request, and a request
// through a named proxy's tunnel.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/winhttp/proxy_choice.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/refused_port.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_connect_proxy.h"
#include "tests/support/test_http_server.h"

namespace {

namespace wh = platform::winhttp;
using testsupport::RefusedPort;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

TEST(ProxyConfigTest, TheEnvironmentGivesAProxyListAndABypassListButNeverAScript) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string proxy;
    std::string bypass;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{{"https_proxy", "http://user:pw@proxy.invalid:3128/"}, {"no_proxy", "localhost, .corp.invalid,10.0.0.1"}},
       "https=proxy.invalid:3128",
       "localhost;*.localhost;corp.invalid;*.corp.invalid;10.0.0.1;*.10.0.0.1"},
      {{{"http_proxy", "p.invalid:80"}, {"HTTPS_PROXY", "q.invalid:8080"}, {"NO_PROXY", "*"}},
       "http=p.invalid:80;https=q.invalid:8080",
       "*"},
      // The lower-case name wins; HTTP_PROXY may come from a request header of a CGI program.
      {{{"https_proxy", "a.invalid:1"}, {"HTTPS_PROXY", "b.invalid:2"}, {"HTTP_PROXY", "c.invalid:3"}},
       "https=a.invalid:1",
       ""},
      {{{"https_proxy", "socks5://s.invalid:1080"}}, "", ""},
  };
  for (const Case& c : cases) {
    const wh::CurrentUserProxyConfig config = wh::ProxyConfigFromEnvironment([&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(config.proxy, c.proxy);
    EXPECT_EQ(config.proxy_bypass, c.bypass);
    EXPECT_TRUE(config.auto_config_url.empty());
    EXPECT_FALSE(config.auto_detect);
  }
}

TEST(ProxyChoiceTest, ANamedProxyIsChosenPerSchemeUnlessTheHostBypassesIt) {
  struct Case {
    wh::ProxyInfo info;
    int scheme;
    std::string host;
    std::optional<std::string> proxy;  // "host:port"
  };
  const wh::ProxyInfo split{wh::kAccessTypeNamedProxy, "http=h.invalid:81;https=s.invalid:444", "<local>;*.corp.invalid"};
  const std::vector<Case> cases = {
      {split, wh::kSchemeHttps, "update.invalid", "s.invalid:444"},
      {split, wh::kSchemeHttp, "update.invalid", "h.invalid:81"},
      {split, wh::kSchemeHttps, "intranet", std::nullopt},
      {split, wh::kSchemeHttps, "App.Corp.Invalid", std::nullopt},
      {{wh::kAccessTypeNamedProxy, "http://one.invalid", ""}, wh::kSchemeHttps, "x.invalid", "one.invalid:80"},
      {{wh::kAccessTypeNamedProxy, "http=h.invalid:81", ""}, wh::kSchemeHttps, "x.invalid", std::nullopt},
      {{wh::kAccessTypeNamedProxy, "one.invalid:0", ""}, wh::kSchemeHttps, "x.invalid", std::nullopt},
      {{wh::kAccessTypeNoProxy, "one.invalid:1", ""}, wh::kSchemeHttps, "x.invalid", std::nullopt},
      {{wh::kAccessTypeDefaultProxy, "", ""}, wh::kSchemeHttps, "x.invalid", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.proxy + " for " + c.host);
    const std::optional<wh::ProxyServer> chosen = wh::ChooseProxy(c.info, c.scheme, c.host);
    ASSERT_EQ(chosen.has_value(), c.proxy.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->host + ":" + std::to_string(chosen->port), *c.proxy);
    }
  }
}

TEST(NamedProxyTest, AnHttpsRequestTunnelsThroughTheProxyUnlessBypassed) {
  testsupport::SharedTestCaFile();
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/api", Route{.body = "through"});
  testsupport::TestConnectProxy proxy(server.Port());
  const RefusedPort refused;

  for (const std::string bypass : {"", "127.*"}) {
    SCOPED_TRACE("bypass " + bypass);
    const wh::Handle session = wh::WinHttpOpen("agent", wh::kAccessTypeNamedProxy, proxy.Address(), bypass, 0);
    const wh::Handle connection = wh::WinHttpConnect(session, "127.0.0.1", refused.port());
    const wh::Handle request = wh::WinHttpOpenRequest(connection, "GET", "/api", wh::kFlagSecure);
    const bool sent = wh::WinHttpSendRequest(request, "", "", 0);
    if (bypass.empty()) {
      ASSERT_TRUE(sent) << wh::GetLastError();
      ASSERT_TRUE(wh::WinHttpReceiveResponse(request));
      std::string status;
      ASSERT_TRUE(wh::WinHttpQueryHeaders(request, wh::kQueryStatusCode, status));
      EXPECT_EQ(status, "200");
    } else {
      EXPECT_FALSE(sent);
      EXPECT_EQ(wh::GetLastError(), wh::kErrorCannotConnect);
    }
    for (const wh::Handle handle : {request, connection, session}) wh::WinHttpCloseHandle(handle);
  }
  EXPECT_EQ(proxy.Tunnels(), 1);
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(refused.port())});
  EXPECT_EQ(server.Requests(), 1);
}

}  // namespace
