// The WinHTTP client's operations against the scripted loopback service over HTTPS with the
// test CA: attempts, outcomes, streaming downloads with progress, the proxy fall-back and text
// decoding.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/winhttp/winhttp.h"
#include "src/impl/http/response_text.h"
#include "src/impl/http/transfer_limits.h"
#include "src/impl/http/winhttp_client.h"
#include "src/impl/http/winhttp_session.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/refused_port.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_connect_proxy.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
namespace wh = platform::winhttp;
using httptest::MonitorRecorder;
using testsupport::Fault;
using testsupport::ReadFile;
using testsupport::RecordedRequest;
using testsupport::RefusedPort;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// Runs the client's post and download calls and a raw WinHttpSession against scripted HTTPS
// loopback servers, a raw socket capture, a CONNECT proxy and a refused port. WinHttpEnvironment
// sets the test CA, generous transfer limits and an empty user proxy before any test. Tests that
// change the limits, the proxy source, the resolver or the ANSI code set put them back at their
// end. A MonitorRecorder in each test keeps the monitor's reports in the process so they can be
// counted. kAnswerCap is the answer limit set below, and the "/big" route serves one byte more
// than it.
constexpr size_t kAnswerCap = 64 * 1024;

// No user proxy unless a test sets one.
bool NoUserProxy(wh::CurrentUserProxyConfig& config, uint32_t&) {
  // Clears every field and reports success, so the client sees a user configuration with neither a
  // proxy nor a script.
  config = {};
  return true;
}

class WinHttpEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    // Only the case that expects the low-speed rule to end it shortens it.
    http::SetTransferLimitsForTesting({.connect_timeout = testsupport::kGenerousTimeout,
                                       .low_speed_time = testsupport::kGenerousTimeout,
                                       .max_answer_bytes = kAnswerCap,
                                       .max_header_bytes = 8 * 1024});
    // Every test starts with no user proxy; the proxy test installs its own sources and then puts
    // this one back.
    wh::SetProxyConfigSourceForTesting(NoUserProxy);
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new WinHttpEnvironment);

// The first two scripted answers close before any header, so the post is tried three times. All
// three requests must carry the same body and headers. The response must hold only the third
// answer's status, headers and body, and one monitor report must cover the whole call.
TEST(WinHttpPostTest, EveryAttemptIsAFreshRequestAndOnlyTheLastAnswerIsKept) {
  TestHttpServer server(Scheme::kHttps);
  server.SetScript("/api", {Route{.close_before_headers = true}, Route{.close_before_headers = true},
                            Route{.body = R"({"ret":0})", .headers = {{"Set-Cookie", "s=3"}}}});
  MonitorRecorder monitor;
  const std::string body = R"({"channel":7,"text":"é"})";
  const http::HttpResponse response = http::WinHttpPost(server.Url("/api"), body, "");
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.body, R"({"ret":0})");
  EXPECT_EQ(response.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.headers;
  EXPECT_NE(response.headers.find("\r\nSet-Cookie: s=3\r\n"), std::string::npos);

  const std::vector<RecordedRequest> requests = server.Recorded();
  ASSERT_EQ(requests.size(), 3u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    // body.size() counts bytes, so the non-ASCII character in the body checks that the length is
    // sent in bytes, not characters.
    EXPECT_EQ(request.headers.at("content-length"), std::to_string(body.size()));
    // The server's parser drops a header with an empty value; the wire form is checked below.
    EXPECT_EQ(request.headers.count("content-type"), 0u);
    EXPECT_EQ(request.headers.at("ual-access-businessid"), "se_drm");
    EXPECT_EQ(request.headers.at("user-agent"), "zerivivo_install");
  }
  // Three attempts still give a single report, and its result 0 comes from the final answer.
  const auto events = monitor.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_method"), "Post");
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
}

// Takes one plain HTTP request on loopback as raw bytes and answers it with `answer`.
class RawRequestCapture {
 public:
  // The zeroed address asks for port 0, so the system picks a free port, which getsockname reads
  // back.
  explicit RawRequestCapture(std::string answer) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Reads until the head has arrived and Content-Length more bytes follow it, or until the peer
    // closes or fails. Then it sends the canned answer and closes the connection.
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      size_t wanted = std::string::npos;
      while (wanted == std::string::npos || raw_.size() < wanted) {
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        raw_.append(buffer, static_cast<size_t>(n));
        const size_t head_end = raw_.find("\r\n\r\n");
        const size_t length_at = raw_.find("Content-Length: ");
        if (head_end != std::string::npos && length_at != std::string::npos) {
          // 16 is the length of "Content-Length: ", and stoul stops at the end of the line. If the
          // blank line starts at offset 100 and the length is 7, reading stops at 111 bytes. The
          // match is case-sensitive, so the client must send that exact spelling.
          wanted = head_end + 4 + std::stoul(raw_.substr(length_at + 16));
        }
      }
      (void)!send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    });
  }
  ~RawRequestCapture() {
    // Shutting down the listening socket makes a still-blocked accept return an error, so join
    // does not hang when no request ever came.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request's bytes; call after the request has been answered.
  const std::string& raw() const { return raw_; }

 private:
  int fd_;
  int port_ = 0;
  std::string raw_;
  std::thread thread_;
};

// The test server drops an empty header, so the raw bytes are checked instead: each header must go
// out exactly once, and the empty Content-Type must be sent with nothing after its colon.
TEST(WinHttpPostTest, TheHeadersGoOutOnceEachWithAnEmptyContentType) {
  const MonitorRecorder monitor;  // reports stay in the test process
  RawRequestCapture capture("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  const http::HttpResponse response = http::WinHttpPost(capture.Url("/api?x=1"), "{\"a\":1}", "");
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, "{}");
  const std::string& raw = capture.raw();
  EXPECT_EQ(raw.rfind("POST /api?x=1 HTTP/1.1\r\n", 0), 0u) << raw;
  // Each line is searched for together with its surrounding CRLFs, so one header cannot match
  // inside another. A second search from just past the first hit catches a duplicate.
  for (const std::string line : {"\r\nContent-Type: \r\n", "\r\nContent-Length: 7\r\n",
                                 "\r\nUal-Access-Businessid: se_drm\r\n", "\r\nUser-Agent: zerivivo_install\r\n"}) {
    const size_t at = raw.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in " << raw;
    EXPECT_EQ(raw.find(line, at + 1), std::string::npos) << line << " twice in " << raw;
  }
  // The body follows the blank line unchanged, with nothing after it.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"a\":1}")) << raw;
}

// An errno as log lines give it: the number with the system's words.
std::string ErrnoText(int error) { return std::to_string(error) + " (" + std::strerror(error) + ")"; }

// A session call with a verb of the caller's choice, in the shape of the operations' result.
http::HttpResponse SessionCall(const std::string& url, const std::string& verb, http::WinHttpSession::Mode mode) {
  http::WinHttpSession session(url, nullptr);
  session.Send(mode, verb);
  http::HttpResponse response;
  // The session gives the status as text, parsed here with stoi. The outcome table expects 404 for
  // a session whose verb was refused before any request went out.
  response.http_code = std::stoi(session.GetStatusCode());
  response.error_code = static_cast<int32_t>(session.last_error);
  response.error_text = session.LastErrorText();
  return response;
}

// Each row gives the call, its status and error code, the requests all three servers saw, the file
// left behind with its content, the number of monitor reports and the text ErrorCodeText gives.
// Failures before an answer report status 404. File-system failures carry the system's errno, not
// a WinHTTP code.
TEST(WinHttpOutcomeTest, EachFailureGivesItsCodesAndRequestCount) {
  TestHttpServer server(Scheme::kHttps);
  const testsupport::TestCa other_ca("Other CA");
  TestHttpServer untrusted(Scheme::kHttps, &other_ca);
  TestHttpServer wrong_name(Scheme::kHttps, nullptr, {"elsewhere.invalid"});
  server.SetRoute("/page", Route{.body = "page"});
  server.SetRoute("/closed", Route{.close_before_headers = true});
  server.SetRoute("/stall", Route{.faults = {Fault{Fault::Kind::kStall, {}, -1}}});
  server.SetRoute("/short", Route{.body = "0123456789", .content_length = 100});
  server.SetRoute("/missing", Route{.body = "not here", .status = 404});
  server.SetRoute("/empty", Route{.body = ""});
  server.SetRoute("/cut-html", Route{.body = "<html><body>half"});
  server.SetRoute("/big", Route{.body = std::string(kAnswerCap + 1, 'b')});
  const fs::path dir = testsupport::MakeTestDir("winhttp-outcomes");
  // A symlink at the target whose destination does not exist; the final check that "elsewhere" is
  // still absent proves that the download did not write through it.
  fs::create_symlink(dir / "elsewhere", dir / "link");
  // The answer's time-out runs out (for a request without a body, the wait for it to go out
  // covers connecting and the answer's time-out).
  const http::WinHttpTimeouts quick{0, 1000, 1000, 1000};
  using Mode = http::WinHttpSession::Mode;

  struct Case {
    std::string name;
    std::function<http::HttpResponse(const fs::path& target)> call;
    int32_t http_code;
    int32_t error_code;
    int64_t requests;
    std::optional<std::string> file;  // the target's content; none: no file
    size_t events = 1;
    std::string code_text;  // the code as log lines give it, with its words
  };
  // Builds a row's call as a download of url to the row's target, optionally with explicit
  // timeouts.
  const auto get = [](const std::string& url, std::optional<http::WinHttpTimeouts> timeouts = {}) {
    return [url, timeouts](const fs::path& target) { return http::WinHttpDownload(url, target, nullptr, timeouts); };
  };
  const std::vector<Case> cases = {
      {"empty URL", get(""), 404, wh::kErrorPathNotFound, 0, std::nullopt, 1, "3 (the path was not found)"},
      {"PUT", [&](const fs::path&) { return SessionCall(server.Url("/page"), "PUT", Mode::kRaw); }, 404,
       wh::kErrorInvalidParameter, 0, std::nullopt, 0, "87 (the parameter is incorrect)"},
      {"get in lower case", [&](const fs::path&) { return SessionCall(server.Url("/page"), "get", Mode::kRaw); }, 200,
       0, 1, std::nullopt, 0, "0"},
      {"closed before the headers", get(server.Url("/closed")), 404, wh::kErrorConnectionError, 3, std::nullopt, 1,
       "12030 (the connection to the server was reset or ended)"},
      {"untrusted CA", get(untrusted.Url("/page")), 404, wh::kErrorSecureFailure, 0, std::nullopt, 1,
       "12175 (the secure connection failed)"},
      {"wrong name", get(wrong_name.Url("/page")), 404, wh::kErrorSecureFailure, 0, std::nullopt, 1,
       "12175 (the secure connection failed)"},
      {"stall before the headers", get(server.Url("/stall"), quick), 404, wh::kErrorTimeout, 3, std::nullopt, 1,
       "12002 (the operation timed out)"},
      {"body shorter than its length", get(server.Url("/short")), 200, wh::kErrorConnectionError, 1, "0123456789", 1,
       "12030 (the connection to the server was reset or ended)"},
      {"404 page", get(server.Url("/missing")), 404, 0, 1, "not here", 1, "0"},
      {"empty 200", get(server.Url("/empty")), 200, 0, 1, std::nullopt, 1, "0"},
      {"missing folder", [&](const fs::path&) { return http::WinHttpDownload(server.Url("/page"), dir / "no" / "f", nullptr); },
       200, ENOENT, 1, std::nullopt, 1, ErrnoText(ENOENT)},
      {"link at the target", [&](const fs::path&) { return http::WinHttpDownload(server.Url("/page"), dir / "link", nullptr); },
       200, ELOOP, 1, std::nullopt, 1, ErrnoText(ELOOP)},
      // The system's number for a full disk, not WinHTTP's (28 means nothing to WinHTTP).
      {"full disk", [&](const fs::path&) { return http::WinHttpDownload(server.Url("/page"), "/dev/full", nullptr); },
       200, ENOSPC, 1, std::nullopt, 1, ErrnoText(ENOSPC)},
      {"no host", get("https://"), 404, 0, 0, std::nullopt, 1, "0"},
      {"ftp", get("ftp://h/x"), 404, 0, 0, std::nullopt, 1, "0"},
      // WinHTTP's 13 (invalid data), where the system's 13 would be EACCES.
      {"cut HTML page", [&](const fs::path&) { return SessionCall(server.Url("/cut-html"), "GET", Mode::kText); }, 200,
       wh::kErrorInvalidData, 3, std::nullopt, 0, "13 (the data is invalid)"},
      {"answer over the cap", [&](const fs::path&) { return http::WinHttpPost(server.Url("/big"), "{}", ""); }, 200,
       wh::kErrorInvalidServerResponse, 1, std::nullopt, 1, "12152 (the server's answer is invalid)"},
  };
  // The requests the servers have counted once each has dealt with every connection it took (an
  // attempt that timed out may have left its request for the server to read after the call).
  const auto requests = [&] {
    int64_t count = 0;
    for (const TestHttpServer* each : {&server, &untrusted, &wrong_name}) {
      EXPECT_TRUE(each->WaitUntilSettled(testsupport::kGenerousTimeout));
      count += each->Requests();
    }
    return count;
  };
  MonitorRecorder monitor;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A distinct target per row, so a file left by one row cannot satisfy the next row's existence
    // check.
    const fs::path target = dir / ("target" + std::to_string(index++));
    const int64_t before = requests();
    const http::HttpResponse response = c.call(target);
    EXPECT_EQ(response.http_code, c.http_code);
    EXPECT_EQ(response.error_code, c.error_code);
    EXPECT_EQ(http::ErrorCodeText(response), c.code_text);
    // Counted after every server has settled, so a three means the call retried twice. A
    // connection closed or stalled before the headers is retried. A body cut short after the
    // headers is not retried, and its ten bytes stay on disk.
    EXPECT_EQ(requests() - before, c.requests);
    EXPECT_EQ(fs::exists(target), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(ReadFile(target), *c.file);
    }
    const auto events = monitor.Take();
    ASSERT_EQ(events.size(), c.events);
    if (c.events == 1) {
      // A status of 400 or more, or any nonzero error code, must give result -1, and anything else
      // 0.
      const bool failed = c.http_code >= 400 || c.error_code != 0;
      EXPECT_EQ(events[0].params.at("cgi_request_result"), failed ? "-1" : "0");
    }
  }
  // The symlink row must not have created the file the link points to.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Without a receive time-out, the low-speed rule ends a body that stops coming, with what came
// kept and no further attempt. Its window must close only after the first attempt's answer and
// bytes have come: a window that closed before them (a slow machine) is doubled for another call.
TEST(WinHttpOutcomeTest, TheLowSpeedRuleEndsATrickleWithoutAReceiveLimit) {
  TestHttpServer server(Scheme::kHttps);
  // Ten body bytes go out and then the route stalls, so a download ended by the low-speed rule
  // keeps exactly ten 't' characters.
  server.SetRoute("/trickle", Route{.body = std::string(100, 't'), .faults = {Fault{Fault::Kind::kStall, {}, 10}}});
  const fs::path target = testsupport::MakeTestDir("winhttp-trickle") / "target";
  const int32_t generous = static_cast<int32_t>(std::chrono::milliseconds(testsupport::kGenerousTimeout).count());
  // Saved so the environment's limits are restored after the loop, whichever window ended it.
  const http::TransferLimits saved = http::CurrentTransferLimits();
  MonitorRecorder monitor;
  http::HttpResponse response;
  int64_t requests = 0;
  // The window grows 1, 2, 4 and so on, in seconds. Each round downloads again to a removed
  // target. The loop stops once a single request left status 200 and exactly ten bytes, or once
  // the window reaches the generous timeout; the checks below then report the outcome.
  for (std::chrono::seconds window(1);; window *= 2) {
    SCOPED_TRACE("a window of " + std::to_string(window.count()) + " s");
    http::TransferLimits shortened = saved;
    shortened.low_speed_time = window;
    http::SetTransferLimitsForTesting(shortened);
    fs::remove(target);
    const int64_t before = server.Requests();
    // The receive time-out is left at 0, so the low-speed window, not a time-out, must end the
    // stalled body.
    response = http::WinHttpDownload(server.Url("/trickle"), target, nullptr,
                                     http::WinHttpTimeouts{0, generous, generous, 0});
    // Waits until the server has finished with the connection before counting, so a request it
    // reads late is still counted in this round.
    EXPECT_TRUE(server.WaitUntilSettled(testsupport::kGenerousTimeout));
    requests = server.Requests() - before;
    // One report per round, however the download ended.
    EXPECT_EQ(monitor.Take().size(), 1u);
    const bool came = requests == 1 && response.http_code == 200 && ReadFile(target) == std::string(10, 't');
    if (came || window >= testsupport::kGenerousTimeout) break;
  }
  http::SetTransferLimitsForTesting(saved);
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, wh::kErrorTimeout);
  EXPECT_EQ(http::ErrorCodeText(response), "12002 (the operation timed out)");
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(ReadFile(target), std::string(10, 't'));
}

TEST(WinHttpDownloadTest, AThrottledBodyGrowsOnDiskWithProgressOnlyWhenItsLengthIsKnown) {
  const MonitorRecorder monitor;  // reports stay in the test process
  TestHttpServer server(Scheme::kHttps);
  const std::string archive(64 * 1024, 'a');
  server.SetRoute("/sized", Route{.body = archive});
  server.SetRoute("/chunked", Route{.body = archive, .chunked = true});
  // Throttled so the body arrives in pieces, and progress can be seen at points between 0 and 100.
  server.SetThrottle(256 * 1024, 0);
  const fs::path dir = testsupport::MakeTestDir("winhttp-progress");

  struct Report {
    double percent;
    uintmax_t on_disk;
  };
  for (const std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    const fs::path target = dir / path.substr(1);
    std::vector<Report> reports;
    // Records each percentage together with the file's size at that moment, with 0 while no file
    // exists.
    const http::HttpResponse response = http::WinHttpDownload(server.Url(path), target, [&](double percent) {
      reports.push_back({percent, fs::exists(target) ? fs::file_size(target) : 0});
    });
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
    EXPECT_EQ(ReadFile(target), archive);
    if (path == "/chunked") {
      // A chunked answer has no length, so no percentage can be computed and no progress is
      // reported at all.
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().percent, 0.0);
    EXPECT_EQ(reports.back().percent, 100.0);
    bool grew_before_the_end = false;
    for (size_t i = 0; i < reports.size(); ++i) {
      if (i > 0) {
        EXPECT_GE(reports[i].percent, reports[i - 1].percent);
      }
      // What was reported received is on disk already.
      EXPECT_EQ(reports[i].on_disk, static_cast<uintmax_t>(reports[i].percent * archive.size() / 100.0));
      // At least one report must show a partly written file, proving that the download streams to
      // disk instead of writing everything at the end.
      grew_before_the_end |= reports[i].on_disk > 0 && reports[i].percent < 100.0;
    }
    EXPECT_TRUE(grew_before_the_end);
  }
}

// The refused port makes the direct send fail. With a named https proxy in the user's settings,
// the client uses it on its next attempt. With only a configuration script, it resolves the proxy
// and sends again within the same attempt. Each path tunnels once through its CONNECT proxy.
TEST(WinHttpProxyFallbackTest, AFailedSendTriesTheUsersProxyNextAttemptOrAScriptsProxyAtOnce) {
  const MonitorRecorder monitor;  // reports stay in the test process
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/api", Route{.body = R"({"ret":0})"});
  const RefusedPort refused;
  const fs::path dir = testsupport::MakeTestDir("winhttp-proxy");

  {
    SCOPED_TRACE("named proxy in the user's settings");
    testsupport::TestConnectProxy proxy(server.Port());
    wh::SetProxyConfigSourceForTesting([&](wh::CurrentUserProxyConfig& config, uint32_t&) {
      config = {.proxy = "https=" + proxy.Address(), .proxy_bypass = "<local>"};
      return true;
    });
    const http::HttpResponse response = http::WinHttpPost(refused.Url("/api"), "{}", "");
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.body, R"({"ret":0})");
    EXPECT_EQ(proxy.Tunnels(), 1);
  }
  {
    SCOPED_TRACE("configuration script");
    testsupport::TestConnectProxy proxy(server.Port());
    wh::SetProxyConfigSourceForTesting([](wh::CurrentUserProxyConfig& config, uint32_t&) {
      config = {.auto_config_url = "http://wpad.invalid/proxy.pac"};
      return true;
    });
    std::vector<std::string> resolved;
    wh::SetProxyResolverForTesting(
        [&](std::string_view url, const wh::AutoProxyOptions& options, wh::ProxyInfo& info, uint32_t&) {
          // Records the URL and the script address of each resolution, so one entry proves the
          // resolver ran once, with the script the user settings named.
          resolved.push_back(std::string(url) + " " + options.auto_config_url);
          // Answers with the test proxy as a named proxy and an empty bypass list.
          info = {wh::kAccessTypeNamedProxy, proxy.Address(), ""};
          return true;
        });
    const http::HttpResponse response = http::WinHttpDownload(refused.Url("/api"), dir / "answer", nullptr);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
    EXPECT_EQ(ReadFile(dir / "answer"), R"({"ret":0})");
    // One resolution: the request went out again within the first attempt.
    EXPECT_EQ(resolved, std::vector<std::string>{refused.Url("/api") + " http://wpad.invalid/proxy.pac"});
    EXPECT_EQ(proxy.Tunnels(), 1);
    // Cleared inside the scope, so no later test resolves through this lambda after its proxy is
    // gone.
    wh::SetProxyResolverForTesting(nullptr);
  }
  // Restores the environment's empty user proxy for the tests that follow.
  wh::SetProxyConfigSourceForTesting(NoUserProxy);
  // One request per scope; both reached the server only through a proxy tunnel, since the refused
  // port never answers.
  EXPECT_EQ(server.Requests(), 2);
}

// A body labelled UTF-8 passes through unchanged. A body with no charset is still taken as UTF-8
// under another ANSI code set, and an invalid byte is replaced rather than the body converted. A
// body labelled with another charset is converted from the ANSI code set.
TEST(WinHttpTextTest, UtfEightStaysAndAnotherCharsetGoesThroughTheAnsiCodeSet) {
  const MonitorRecorder monitor;  // reports stay in the test process
  TestHttpServer server(Scheme::kHttps);
  struct Case {
    std::string content_type;
    std::string ansi;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"application/json; charset=UTF-8", "GB18030", "{\"t\":\"\xE4\xB8\xAD\"}", "{\"t\":\"\xE4\xB8\xAD\"}"},
      {"application/json", "GB18030", "\xE4\xB8\xAD\xFF", "\xE4\xB8\xAD\xEF\xBF\xBD"},
      {"text/plain; charset=gbk", "GB18030", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"text/plain; charset=gbk", "UTF-8", "ok\0hidden", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " with " + c.ansi);
    // Set per case before the route, so each request is decoded under its own row's code set.
    http::SetAnsiCodesetForTesting(c.ansi);
    server.SetRoute("/text", Route{.body = c.bytes, .headers = {{"Content-Type", c.content_type}}});
    const http::HttpResponse response = http::WinHttpPost(server.Url("/text"), "{}", "");
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.body, c.text);
  }
  // Returns to the default code set so later tests are unaffected.
  http::SetAnsiCodesetForTesting(std::nullopt);
}

}  // namespace
