// The WinHTTP-shaped layer's own contract: splitting URLs, request handles, and closing a
// request mid-answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winhttp/winhttp.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

namespace wh = platform::winhttp;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

TEST(WinHttpCrackUrlTest, SplitsHttpAndHttpsUrlsAndRefusesTheRest) {
  struct Case {
    std::string url;
    bool ok;
    uint32_t error;
    int scheme = 0;
    std::string host{};
    uint16_t port = 0;
    std::string path{};
  };
  const std::vector<Case> cases = {
      {"https://update.zerivivo.invalid/api/v1?channel=7#top", true, 0, wh::kSchemeHttps, "update.zerivivo.invalid",
       443, "/api/v1?channel=7"},
      {"HTTP://127.0.0.1:8080", true, 0, wh::kSchemeHttp, "127.0.0.1", 8080, "/"},
      {"https://user:secret@host.invalid:9443/x", true, 0, wh::kSchemeHttps, "host.invalid", 9443, "/x"},
      {"https://[::1]:8443/v6", true, 0, wh::kSchemeHttps, "[::1]", 8443, "/v6"},
      {"https://", false, wh::kErrorInvalidUrl},
      {"https://:443/x", false, wh::kErrorInvalidUrl},
      {"https://host.invalid:99999/", false, wh::kErrorInvalidUrl},
      {"https://host.invalid:/", false, wh::kErrorInvalidUrl},
      {"ftp://h/x", false, wh::kErrorUnrecognizedScheme},
      {"no scheme", false, wh::kErrorUnrecognizedScheme},
      {"https://h.invalid/" + std::string(300, 'p'), false, wh::kErrorInsufficientBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    wh::UrlComponents parts;
    parts.path_capacity = 260;
    ASSERT_EQ(wh::WinHttpCrackUrl(c.url, parts), c.ok);
    if (!c.ok) {
      EXPECT_EQ(wh::GetLastError(), c.error);
      continue;
    }
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

TEST(WinHttpHandleTest, RequestCallsCheckTheirHandleAndItsState) {
  const wh::Handle session = wh::WinHttpOpen("agent", wh::kAccessTypeDefaultProxy, "", "", 0);
  ASSERT_NE(session, nullptr);
  const wh::Handle connection = wh::WinHttpConnect(session, "127.0.0.1", 1);
  ASSERT_NE(connection, nullptr);
  // A session is no connection, and a connection no request.
  EXPECT_EQ(wh::WinHttpOpenRequest(session, "GET", "/", 0), nullptr);
  EXPECT_EQ(wh::GetLastError(), wh::kErrorInvalidHandle);
  EXPECT_FALSE(wh::WinHttpReceiveResponse(connection));
  EXPECT_EQ(wh::GetLastError(), wh::kErrorInvalidHandle);
  const wh::Handle request = wh::WinHttpOpenRequest(connection, "GET", "/", 0);
  ASSERT_NE(request, nullptr);
  // Nothing was sent, so there is no answer to wait for or read.
  EXPECT_FALSE(wh::WinHttpReceiveResponse(request));
  EXPECT_EQ(wh::GetLastError(), wh::kErrorIncorrectHandleState);
  uint32_t available = 0;
  EXPECT_FALSE(wh::WinHttpQueryDataAvailable(request, &available));
  EXPECT_EQ(wh::GetLastError(), wh::kErrorIncorrectHandleState);
  EXPECT_FALSE(wh::WinHttpAddRequestHeaders(request, "no colon here\r\n", wh::kAddReqFlagAdd));
  EXPECT_EQ(wh::GetLastError(), wh::kErrorInvalidParameter);
  for (const wh::Handle handle : {request, connection, session}) EXPECT_TRUE(wh::WinHttpCloseHandle(handle));
  EXPECT_FALSE(wh::WinHttpCloseHandle(request));
  EXPECT_EQ(wh::GetLastError(), wh::kErrorInvalidHandle);
}

TEST(WinHttpRequestTest, HeadersCoalesceWithASemicolonAndTheBodyStreamsBack) {
  testsupport::SharedTestCaFile();
  TestHttpServer server(Scheme::kHttps);
  const std::string page(300 * 1024, 'b');  // more than the layer buffers at once
  server.SetRoute("/echo", Route{.body = page});
  const wh::Handle session = wh::WinHttpOpen("agent/1", wh::kAccessTypeDefaultProxy, "", "", 0);
  const wh::Handle connection = wh::WinHttpConnect(session, "127.0.0.1", static_cast<uint16_t>(server.Port()));
  const wh::Handle request = wh::WinHttpOpenRequest(connection, "POST", "/echo", wh::kFlagSecure);
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(wh::WinHttpAddRequestHeaders(request, "X-Count: 5\r\nX-Other: a\r\n", wh::kAddReqFlagAdd));
  ASSERT_TRUE(wh::WinHttpAddRequestHeaders(request, "X-Count: 6\r\n", wh::kAddReqFlagCoalesceWithSemicolon));
  ASSERT_TRUE(wh::WinHttpSendRequest(request, "", "head-", 9));
  uint32_t written = 0;
  ASSERT_TRUE(wh::WinHttpWriteData(request, "tail", 4, &written));
  EXPECT_EQ(written, 4u);
  ASSERT_TRUE(wh::WinHttpReceiveResponse(request));
  std::string status;
  ASSERT_TRUE(wh::WinHttpQueryHeaders(request, wh::kQueryStatusCode, status));
  EXPECT_EQ(status, "200");
  std::string block;
  ASSERT_TRUE(wh::WinHttpQueryHeaders(request, wh::kQueryRawHeadersCrlf, block));
  EXPECT_EQ(block.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << block;
  EXPECT_NE(block.find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos) << block;
  EXPECT_TRUE(block.ends_with("\r\n\r\n"));
  std::string body;
  for (;;) {
    uint32_t available = 0;
    ASSERT_TRUE(wh::WinHttpQueryDataAvailable(request, &available));
    if (available == 0) break;
    std::string chunk(available, '\0');
    uint32_t read = 0;
    ASSERT_TRUE(wh::WinHttpReadData(request, chunk.data(), available, &read));
    body.append(chunk, 0, read);
  }
  EXPECT_EQ(body, page);
  const auto recorded = server.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, "head-tail");
  EXPECT_EQ(recorded[0].headers.at("x-count"), "5; 6");
  EXPECT_EQ(recorded[0].headers.at("x-other"), "a");
  EXPECT_EQ(recorded[0].headers.at("user-agent"), "agent/1");
  EXPECT_EQ(recorded[0].headers.count("accept-encoding"), 0u);
  for (const wh::Handle handle : {request, connection, session}) wh::WinHttpCloseHandle(handle);
}

TEST(WinHttpRequestTest, ClosingARequestEndsAStalledTransfer) {
  testsupport::SharedTestCaFile();
  TestHttpServer server(Scheme::kHttps);
  // Long limits: only the close can end this transfer before the server stops.
  server.SetRoute("/stall", Route{.body = std::string(1000, 's'), .faults = {Fault{Fault::Kind::kStall, {}, 100}}});
  const wh::Handle session = wh::WinHttpOpen("agent", wh::kAccessTypeDefaultProxy, "", "", 0);
  ASSERT_TRUE(wh::WinHttpSetTimeouts(session, 0, 60000, 60000, 600000));
  const wh::Handle connection = wh::WinHttpConnect(session, "127.0.0.1", static_cast<uint16_t>(server.Port()));
  const wh::Handle request = wh::WinHttpOpenRequest(connection, "GET", "/stall", wh::kFlagSecure);
  ASSERT_TRUE(wh::WinHttpSendRequest(request, "", "", 0));
  ASSERT_TRUE(wh::WinHttpReceiveResponse(request));
  ASSERT_TRUE(server.WaitForBytesSent(100));
  uint32_t available = 0;
  ASSERT_TRUE(wh::WinHttpQueryDataAvailable(request, &available));
  EXPECT_GT(available, 0u);
  EXPECT_TRUE(wh::WinHttpCloseHandle(request));
  for (const wh::Handle handle : {connection, session}) wh::WinHttpCloseHandle(handle);
}

}  // namespace
