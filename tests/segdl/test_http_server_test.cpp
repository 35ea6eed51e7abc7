// The loopback test server's own behaviours, through plain libcurl requests.

#include "tests/support/test_http_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/segdl/curl_get.h"
#include "tests/support/test_ca.h"

namespace {

using segdltest::CurlGet;
using segdltest::CurlReply;
using segdltest::CurlRequest;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// The ten distinct digits make each byte's value match its offset, so a body cut from the wrong
// place fails the comparison.
const std::string kBody = "0123456789";

// The range is given without its unit; the recorded request below shows it reached the server as
// "bytes=0-3". An empty range sends no Range header at all.
struct RangeCase {
  std::string range;
  long status;
  std::string body;
  std::string content_range;  // empty: no header
};

TEST(TestHttpServerTest, AnswersRangesWith206Or416) {
  TestHttpServer server;
  server.SetRoute("/file", Route{.body = kBody});
  const std::vector<RangeCase> cases = {
      {"", 200, kBody, ""},
      {"0-3", 206, "0123", "bytes 0-3/10"},
      {"5-", 206, "56789", "bytes 5-9/10"},
      {"-3", 206, "789", "bytes 7-9/10"},
      {"8-20", 206, "89", "bytes 8-9/10"},
      {"10-", 416, "", "bytes */10"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE("range " + c.range);
    const CurlReply reply = CurlGet({.url = server.Url("/file"), .range = c.range});
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Content-Length always matches the body actually sent, so the 416 answer declares 0.
    EXPECT_EQ(reply.Header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply.Header("accept-ranges"), "bytes");
    if (c.content_range.empty()) {
      EXPECT_EQ(reply.headers.count("content-range"), 0u);
    } else {
      EXPECT_EQ(reply.Header("content-range"), c.content_range);
    }
  }
  // Six requests, of which five carried a Range. BytesSent counts body bytes only: 10 + 4 + 5 + 3
  // + 2 = 24, and the 416 adds nothing.
  EXPECT_EQ(server.Requests(), 6);
  EXPECT_EQ(server.RangeRequests(), 5);
  EXPECT_EQ(server.BytesSent(), 10 + 4 + 5 + 3 + 2);
  const auto recorded = server.Recorded();
  ASSERT_EQ(recorded.size(), 6u);
  // The second recorded request is the "0-3" case.
  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].path, "/file");
  EXPECT_EQ(recorded[1].range, "bytes=0-3");
}

TEST(TestHttpServerTest, HeadAnswersTheHeadersOfGetWithoutABody) {
  TestHttpServer server;
  // content_md5 comes back verbatim as the Content-MD5 header, so any text can be served.
  server.SetRoute("/file", Route{.body = kBody, .content_md5 = "abc"});
  const CurlReply reply = CurlGet({.url = server.Url("/file"), .head = true});
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.Header("content-length"), "10");
  EXPECT_EQ(reply.Header("accept-ranges"), "bytes");
  EXPECT_EQ(reply.Header("content-md5"), "abc");
  EXPECT_EQ(server.Recorded().at(0).method, "HEAD");
  // HEAD declares a length of 10 but sends no body, so the byte count stays at 0.
  EXPECT_EQ(server.BytesSent(), 0);
}

TEST(TestHttpServerTest, RouteVariantsShapeTheAnswer) {
  TestHttpServer server;
  // With honour_ranges false the Range is ignored: a 200 with the whole body and no Content-Range.
  // The accept_ranges text is sent as given, and nullopt leaves the header out.
  server.SetRoute("/ignored", Route{.body = kBody, .honour_ranges = false});
  server.SetRoute("/none", Route{.body = kBody, .accept_ranges = "none"});
  server.SetRoute("/absent", Route{.body = kBody, .accept_ranges = std::nullopt});
  server.SetRoute("/chunked", Route{.body = kBody, .chunked = true});

  // Each variant runs as both GET and HEAD, so HEAD must give the same headers as GET.
  for (const bool head : {false, true}) {
    SCOPED_TRACE(head ? "HEAD" : "GET");
    const CurlReply ignored = CurlGet({.url = server.Url("/ignored"), .range = "2-4", .head = head});
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.body, head ? "" : kBody);
    EXPECT_EQ(ignored.headers.count("content-range"), 0u);

    EXPECT_EQ(CurlGet({.url = server.Url("/none"), .head = head}).Header("accept-ranges"), "none");
    EXPECT_EQ(CurlGet({.url = server.Url("/absent"), .head = head}).headers.count("accept-ranges"), 0u);

    // A chunked route also ignores the Range: it answers 200 with the whole body and declares no
    // length.
    CurlReply chunked = CurlGet({.url = server.Url("/chunked"), .range = "2-4", .head = head});
    EXPECT_EQ(chunked.code, CURLE_OK);
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.Header("transfer-encoding"), "chunked");
    EXPECT_EQ(chunked.headers.count("content-length"), 0u);
    EXPECT_EQ(chunked.body, head ? "" : kBody);
  }
}

TEST(TestHttpServerTest, WrongContentLengthIsDeclaredAndTheConnectionEnds) {
  TestHttpServer server;
  // content_length overrides the declared length while the real body stays ten bytes.
  server.SetRoute("/long", Route{.body = kBody, .content_length = 20});
  server.SetRoute("/short", Route{.body = kBody, .content_length = 4});

  const CurlReply long_reply = CurlGet({.url = server.Url("/long")});
  // Twenty bytes are promised and ten sent before the connection ends, so libcurl reports a
  // partial file but keeps the ten bytes.
  EXPECT_EQ(long_reply.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(long_reply.Header("content-length"), "20");
  EXPECT_EQ(long_reply.body, kBody);

  const CurlReply short_reply = CurlGet({.url = server.Url("/short")});
  // With only four bytes declared, libcurl reads four and calls the transfer complete.
  EXPECT_EQ(short_reply.code, CURLE_OK);
  EXPECT_EQ(short_reply.body, "0123");
}

TEST(TestHttpServerTest, DropsTheConnectionAfterNBytesOnTheKthRequest) {
  TestHttpServer server;
  // Only the second request to this route is cut, after four bytes; the first and third are whole.
  server.SetRoute("/file", Route{.body = kBody, .faults = {Fault{.kind = Fault::Kind::kDrop, .requests = {2}, .after_bytes = 4}}});
  const std::vector<std::pair<CURLcode, std::string>> expected = {
      {CURLE_OK, kBody}, {CURLE_PARTIAL_FILE, "0123"}, {CURLE_OK, kBody}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    const CurlReply reply = CurlGet({.url = server.Url("/file")});
    EXPECT_EQ(reply.code, expected[i].first);
    EXPECT_EQ(reply.body, expected[i].second);
  }

  // Setting the route again starts its count afresh.
  server.SetRoute("/file", Route{.body = kBody, .faults = {Fault{.kind = Fault::Kind::kDrop, .requests = {1}, .after_bytes = 0}}});
  // After the reset the next request counts as the first again. With after_bytes 0 it is cut
  // before any body byte arrives.
  EXPECT_EQ(CurlGet({.url = server.Url("/file")}).code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(CurlGet({.url = server.Url("/file")}).body, kBody);
}

TEST(TestHttpServerTest, FollowsRedirectChainsAndAnswersErrorsWithBodies) {
  TestHttpServer server;
  // One hop uses a relative Location and the next an absolute URL, so both forms are followed.
  server.SetRoute("/a", Route{.status = 302, .location = "/b"});
  server.SetRoute("/b", Route{.status = 302, .location = server.Url("/c")});
  server.SetRoute("/c", Route{.body = "end"});
  server.SetRoute("/forbidden", Route{.body = "forbidden", .status = 403});
  server.SetRoute("/busy", Route{.body = "busy", .status = 503});

  const CurlReply followed = CurlGet({.url = server.Url("/a"), .follow = true});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "end");
  std::vector<std::string> paths;
  for (const auto& request : server.Recorded()) paths.push_back(request.path);
  // This is the server's first traffic, so Recorded holds exactly the three hops.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c"}));

  // Without follow, the 302 itself comes back along with its Location.
  const CurlReply first_hop = CurlGet({.url = server.Url("/a")});
  EXPECT_EQ(first_hop.status, 302);
  EXPECT_EQ(first_hop.Header("location"), "/b");

  const std::vector<std::tuple<std::string, long, std::string>> errors = {
      {"/forbidden", 403, "forbidden"}, {"/missing", 404, "not found"}, {"/busy", 503, "busy"}};
  for (const auto& [path, status, body] : errors) {
    SCOPED_TRACE(path);
    const CurlReply reply = CurlGet({.url = server.Url(path)});
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
  }
}

TEST(TestHttpServerTest, StallsHoldConnectionsUntilTheServerStops) {
  auto server = std::make_unique<TestHttpServer>();
  server->SetRoute("/mid", Route{.body = kBody, .faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = 3}}});
  // after_bytes 3 stalls each /mid answer after "012". After_bytes -1 stalls /before before
  // anything is sent, so it never gets a 200.
  server->SetRoute("/before", Route{.body = kBody, .faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}});

  std::vector<CurlReply> replies(3);
  const std::vector<std::string> paths = {"/mid", "/mid", "/before"};
  std::vector<std::thread> clients;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Stalled requests block CurlGet until the server stops, so each client runs on its own
    // thread.
    clients.emplace_back([&, i] { replies[i] = CurlGet({.url = server->Url(paths[i])}); });
  }
  ASSERT_TRUE(server->WaitForRequests(3));
  // Two /mid connections at three bytes each make 6, so both are stalled mid-body before the
  // counts are read.
  ASSERT_TRUE(server->WaitForBytesSent(6));
  // All three stalled connections are held open at once.
  EXPECT_EQ(server->PeakConnections(), 3);
  EXPECT_EQ(server->Connections(), 3);

  server->Stop();
  for (auto& client : clients) client.join();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(replies[i].code, CURLE_OK);
    EXPECT_EQ(replies[i].body, "012");
  }
  EXPECT_NE(replies[2].code, CURLE_OK);
  EXPECT_NE(replies[2].status, 200);
}

double SecondsToFetch(const std::vector<std::string>& urls) {
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  std::vector<CurlReply> replies(urls.size());
  // Every fetch starts at once, and the time runs until the last one ends.
  for (size_t i = 0; i < urls.size(); ++i) clients.emplace_back([&, i] { replies[i] = CurlGet({.url = urls[i]}); });
  for (auto& client : clients) client.join();
  for (const auto& reply : replies) EXPECT_EQ(reply.code, CURLE_OK);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Throttling can only be seen on a clock; the bounds are lower bounds that the server's own
// pacing guarantees.
TEST(TestHttpServerTest, ThrottlesEachConnectionAndAllTogether) {
  TestHttpServer server;
  server.SetRoute("/big", Route{.body = std::string(10000, 'x')});
  server.SetRoute("/half", Route{.body = std::string(5000, 'y')});

  // One 10000-byte body at 10000 bytes per second takes about a second, and the check asks for
  // only 0.7.
  server.SetThrottle(10000, 0);
  EXPECT_GE(SecondsToFetch({server.Url("/big")}), 0.7);

  // Two 5000-byte bodies share one limit of 10000 bytes per second, so together they again take
  // about a second. If each connection had its own 10000, they would need about half a second and
  // fail the bound.
  server.SetThrottle(0, 10000);
  EXPECT_GE(SecondsToFetch({server.Url("/half"), server.Url("/half")}), 0.7);
  // BytesSent adds up both phases: 10000 + 2 × 5000.
  EXPECT_EQ(server.BytesSent(), 20000);
}

TEST(TestHttpServerTest, HttpsIsVerifiedAgainstTheTestCa) {
  const std::string ca_file = testsupport::SharedTestCaFile().string();
  // The process environment must already name the shared test CA file.
  EXPECT_EQ(std::string(getenv("ZERIVIVO_CA_FILE")), ca_file);

  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/file", Route{.body = kBody});
  const CurlReply by_address = CurlGet({.url = server.Url("/file"), .range = "1-2", .ca_file = ca_file});
  EXPECT_EQ(by_address.code, CURLE_OK);
  EXPECT_EQ(by_address.status, 206);
  EXPECT_EQ(by_address.body, "12");
  // The certificate has to verify for the name localhost as well as for the address that Url uses.
  const std::string by_name_url = "https://localhost:" + std::to_string(server.Port()) + "/file";
  EXPECT_EQ(CurlGet({.url = by_name_url, .ca_file = ca_file}).body, kBody);

  // A server signed by another CA fails verification against the shared CA file.
  const testsupport::TestCa other_ca("Untrusted Test CA");
  TestHttpServer untrusted(Scheme::kHttps, &other_ca);
  untrusted.SetRoute("/file", Route{.body = kBody});
  EXPECT_EQ(CurlGet({.url = untrusted.Url("/file"), .ca_file = ca_file}).code, CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
