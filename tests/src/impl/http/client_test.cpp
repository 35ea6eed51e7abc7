// The libcurl client's four operations against the scripted loopback service over HTTPS with
// the test CA: what goes on the wire, what comes back, and what the monitor reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "src/impl/http/curl_download.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/curl_upload.h"
#include "src/impl/http/transfer_limits.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/refused_port.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using httptest::MonitorRecorder;
using testsupport::Fault;
using testsupport::MultipartPart;
using testsupport::ReadFile;
using testsupport::RecordedRequest;
using testsupport::RefusedPort;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;
using testsupport::WriteFile;

// Small enough that the over-cap and stall cases stay small and short.
constexpr size_t kAnswerCap = 64 * 1024;
// The header cap is 8 KiB, so the /big-header route's single header, "X-Filler: " followed by 8192
// 'h' bytes, pushes the header block past the cap on its own.
constexpr size_t kHeaderCap = 8 * 1024;

// gtest runs SetUp once, before the first test, so every test starts from the test CA and these
// limits. The CA file must exist first, and the limits are set before any transfer reads them.
class HttpEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Sets ZERIVIVO_CA_FILE before the client reads its settings.
    testsupport::SharedTestCaFile();
    // Only the stall case, which expects the low-speed rule to end it, shortens it.
    http::SetTransferLimitsForTesting({.connect_timeout = testsupport::kGenerousTimeout,
                                       .low_speed_time = testsupport::kGenerousTimeout,
                                       .max_answer_bytes = kAnswerCap,
                                       .max_header_bytes = kHeaderCap});
  }
};
// Registered during static initialisation so gtest owns the environment and runs it before any
// TEST body.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new HttpEnvironment);

// Runs once with a JSON body and once with an empty one. The empty body must still send
// "content-length: 0", and neither run may send a content-type header.
TEST(CurlPostTest, APostCarriesExactlyItsBodyAndTheThreeStandardHeaders) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/api", Route{.body = R"({"ok":1})"});
  MonitorRecorder monitor;
  for (const std::string& body : {std::string(R"({"channel":7,"text":"\u00e9"})"), std::string()}) {
    SCOPED_TRACE("body of " + std::to_string(body.size()) + " bytes");
    const http::HttpResponse response = http::CurlPostJson(server.Url("/api"), body);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
    EXPECT_EQ(response.body, R"({"ok":1})");
    // rfind with position 0 only matches at the start, so this asserts the header block begins
    // with the status line.
    EXPECT_EQ(response.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.headers;
    EXPECT_TRUE(response.headers.ends_with("\r\n\r\n"));
    EXPECT_FALSE(http::AnswerFailed(response));

    // Calls run one after another, so the last recorded request belongs to this call.
    const RecordedRequest request = server.Recorded().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.headers.count("content-type"), 0u);
    EXPECT_EQ(request.headers.at("content-length"), std::to_string(body.size()));
    EXPECT_EQ(request.headers.at("ual-access-businessid"), "se_drm");

    // Take drains the recorder, so each pass sees only the event of its own post.
    const auto events = monitor.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "cgi_monitor");
    // A successful post reports four parameters. The failure-only keys checked in the operations
    // test (http code, error code, response header) are not needed here.
    EXPECT_EQ(events[0].params.size(), 4u);
    EXPECT_EQ(events[0].params.at("cgi_request_method"), "Post");
    EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
  }
}

// All eight transfers overlap. Each answer echoes its own request body, so an answer delivered to
// the wrong caller shows up as a body mismatch.
TEST(CurlPostTest, ThreadsPostingAtOnceEachGetTheirOwnAnswer) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/echo", Route{.respond = [](const RecordedRequest& request) {
                                   return Route{.body = "answer to " + request.body};
                                 }});
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread assigns only its own element and the vector
  // never reallocates. Results are read only after every join.
  std::vector<http::HttpResponse> responses(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // No thread posts until all eight have reached the latch, which makes the posts concurrent
      // rather than staggered.
      start.arrive_and_wait();
      responses[i] = http::CurlPostJson(server.Url("/echo"), "thread " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(responses[i].error_code, 0) << i;
    EXPECT_EQ(responses[i].body, "answer to thread " + std::to_string(i));
  }
}

// The server answers successive requests with the script's entries in order and keeps repeating
// the last one. Four posts against three entries therefore end with "steady" twice.
TEST(CurlPostTest, ScriptedAnswersComeInOrderWithTheirHeadersAndTheLastRepeats) {
  TestHttpServer server(Scheme::kHttps);
  server.SetScript("/api", {Route{.close_before_headers = true},
                            Route{.body = "first", .status = 503},
                            Route{.body = "steady", .headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}}});
  struct Step {
    int32_t http_code;
    int32_t error_code;
    std::string body;
  };
  // The first post sees a connection closed before any header, giving http code 0 and a libcurl
  // error. A 503 is an answer, not a transfer error, so its error_code is 0 with the body "first".
  const std::vector<Step> steps = {{0, CURLE_GOT_NOTHING, ""}, {503, 0, "first"}, {200, 0, "steady"}, {200, 0, "steady"}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const http::HttpResponse response = http::CurlPostJson(server.Url("/api"), "{}");
    // A TLS connection that ends without a word may also surface as a receive error.
    if (steps[i].error_code == CURLE_GOT_NOTHING) {
      EXPECT_TRUE(response.error_code == CURLE_GOT_NOTHING || response.error_code == CURLE_RECV_ERROR)
          << response.error_code;
    } else {
      EXPECT_EQ(response.error_code, steps[i].error_code);
    }
    EXPECT_EQ(response.http_code, steps[i].http_code);
    EXPECT_EQ(response.body, steps[i].body);
    // From the third post on, both Set-Cookie lines must appear separately and in order, not
    // merged into one.
    if (i >= 2) {
      EXPECT_NE(response.headers.find("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos);
    }
  }
}

// One entry per public client call, so one case table can drive all four.
enum class Operation { kPostJson, kPost, kDownload, kUpload };

// Gives each operation a name for SCOPED_TRACE. The final return is reached only for a value
// outside the four enumerators.
const char* Name(Operation operation) {
  switch (operation) {
    case Operation::kPostJson: return "CurlPostJson";
    case Operation::kPost: return "CurlPost";
    case Operation::kDownload: return "CurlDownload";
    case Operation::kUpload: return "CurlUploadFile";
  }
  return "";
}

// Pairs the response with the target file's contents, because a download's answer goes to the
// file, not the body.
struct Outcome {
  http::HttpResponse response;
  std::string target;  // what a download wrote
};

// The payload is rewritten on every call, so an upload always has a file to send. The target path
// is shared across calls, which is why its contents are compared only when the download succeeded.
Outcome Perform(Operation operation, const std::string& url, const fs::path& dir) {
  const fs::path target = dir / "target";
  const fs::path payload = dir / "payload";
  WriteFile(payload, "payload bytes");
  switch (operation) {
    case Operation::kPostJson: return {http::CurlPostJson(url, "{}"), ""};
    case Operation::kPost: return {http::CurlPost(url, nullptr, "{}"), ""};
    case Operation::kDownload: {
      http::HttpResponse response = http::CurlDownload(url, target);
      return {response, ReadFile(target)};
    }
    case Operation::kUpload: return {http::CurlUploadFile(url, payload), ""};
  }
  return {};
}

// Each row runs for every operation it lists. The same label appears three times because a 500
// page comes back as a post's body, as a download's file contents, and not at all for an upload.
TEST(CurlOperationsTest, EveryOutcomeIsReportedAsTheCallersRuleExpects) {
  const std::string page = R"({"error":"internal"})";
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/fails", Route{.body = page, .status = 500});
  server.SetRoute("/stall", Route{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}});
  // One byte over the cap, 65537 bytes. The status line arrives before the cap is hit, so posts
  // see http code 200 together with CURLE_WRITE_ERROR.
  server.SetRoute("/big", Route{.body = std::string(kAnswerCap + 1, 'b')});
  server.SetRoute("/big-header", Route{.body = "x", .headers = {{"X-Filler", std::string(kHeaderCap, 'h')}}});
  // The download expects code 302 with the file "moved" and no error. That means the redirect to
  // the .invalid host is not followed, and 302 is not a failure.
  server.SetRoute("/moved", Route{.body = "moved", .status = 302, .location = "https://elsewhere.invalid/file"});
  // One server's certificate comes from a CA the client does not trust, and the other's names only
  // wrong.invalid. Both must fail peer verification before any answer.
  const testsupport::TestCa other_ca("Another CA");
  TestHttpServer untrusted(Scheme::kHttps, &other_ca);
  TestHttpServer misnamed(Scheme::kHttps, nullptr, {"wrong.invalid"});
  const RefusedPort refused;
  const fs::path dir = testsupport::MakeTestDir("outcomes");
  // A file URL to a file that really exists. The expected CURLE_UNSUPPORTED_PROTOCOL shows the
  // client refuses the scheme rather than failing to find the file.
  const std::string file_url = "file://" + (dir / "payload").string();

  struct Case {
    const char* label;
    std::vector<Operation> operations;
    std::string url;
    int32_t http_code;
    int32_t error_code;
    std::string answer;  // a post's body or a download's file
  };
  const std::vector<Operation> all = {Operation::kPostJson, Operation::kPost, Operation::kDownload, Operation::kUpload};
  const std::vector<Operation> posts = {Operation::kPostJson, Operation::kPost};
  const std::vector<Case> cases = {
      {"500 with a JSON page", posts, server.Url("/fails"), 500, 0, page},
      {"500 with a JSON page", {Operation::kDownload}, server.Url("/fails"), 500, 0, page},
      {"500 with a JSON page", {Operation::kUpload}, server.Url("/fails"), 500, 0, ""},
      {"refused port", all, refused.Url("/x"), 0, CURLE_COULDNT_CONNECT, ""},
      {"untrusted CA", all, untrusted.Url("/x"), 0, CURLE_PEER_FAILED_VERIFICATION, ""},
      {"wrong host name", all, misnamed.Url("/x"), 0, CURLE_PEER_FAILED_VERIFICATION, ""},
      {"stall", all, server.Url("/stall"), 0, CURLE_OPERATION_TIMEDOUT, ""},
      {"answer over the cap", posts, server.Url("/big"), 200, CURLE_WRITE_ERROR, ""},
      {"header block over the cap", all, server.Url("/big-header"), 200, CURLE_WRITE_ERROR, ""},
      {"file URL", all, file_url, 0, CURLE_UNSUPPORTED_PROTOCOL, ""},
      {"302", {Operation::kDownload}, server.Url("/moved"), 302, 0, "moved"},
  };
  MonitorRecorder monitor;
  for (const Case& c : cases) {
    for (const Operation operation : c.operations) {
      SCOPED_TRACE(std::string(c.label) + " / " + Name(operation));
      // Only the low-speed rule ends the stall: short there, whenever it runs out.
      const bool stall = c.error_code == CURLE_OPERATION_TIMEDOUT;
      // The limits are restored straight after the call, so only a stall case runs with the
      // one-second low-speed time. Later cases get the generous limits back.
      const http::TransferLimits saved = http::CurrentTransferLimits();
      http::TransferLimits limits = saved;
      if (stall) limits.low_speed_time = std::chrono::seconds(1);
      http::SetTransferLimitsForTesting(limits);
      const Outcome outcome = Perform(operation, c.url, dir);
      http::SetTransferLimitsForTesting(saved);
      const http::HttpResponse& response = outcome.response;
      EXPECT_EQ(response.http_code, c.http_code);
      EXPECT_EQ(response.error_code, c.error_code);
      // error_text is libcurl's own wording for the code and is empty when the code is 0.
      EXPECT_EQ(response.error_text, c.error_code != 0 ? curl_easy_strerror(static_cast<CURLcode>(c.error_code)) : "");
      const bool post = operation == Operation::kPostJson || operation == Operation::kPost;
      // A post's body is checked only when no error occurred. Non-posts must always return an
      // empty body: the upload's answer is dropped and the download's goes to the file.
      if (post && c.error_code == 0) {
        EXPECT_EQ(response.body, c.answer);
      } else if (!post) {
        EXPECT_EQ(response.body, "");
      }
      if (operation == Operation::kDownload && c.error_code == 0) {
        EXPECT_EQ(outcome.target, c.answer);
      }
      // Failure means a status above 399 or any libcurl error. "answer over the cap" (200,
      // CURLE_WRITE_ERROR) counts as failed, while "302" (302, 0) does not. Posts are judged by
      // AnswerFailed, the other operations by TransferFailed.
      const bool failed = c.http_code > 399 || c.error_code != 0;
      EXPECT_EQ(post ? http::AnswerFailed(response) : http::TransferFailed(response), failed);

      const auto events = monitor.Take();
      // Every attempt reports exactly one event, including refused connections and verification
      // failures.
      ASSERT_EQ(events.size(), 1u);
      const auto& params = events[0].params;
      EXPECT_EQ(params.at("cgi_request_url"), c.url);
      // An upload is reported under the method "Post"; only a download reports "Download".
      EXPECT_EQ(params.at("cgi_request_method"), operation == Operation::kDownload ? "Download" : "Post");
      // A failure reports "-1" and adds the http code, the error code and the raw header block
      // that came back.
      EXPECT_EQ(params.at("cgi_request_result"), failed ? "-1" : "0");
      if (failed) {
        EXPECT_EQ(params.at("cgi_request_http_code"), std::to_string(c.http_code));
        EXPECT_EQ(params.at("cgi_request_error_code"), std::to_string(c.error_code));
        EXPECT_EQ(params.at("cgi_request_response_header"), response.headers);
      }
    }
  }
}

// Neither target can be opened: one has a missing parent directory, and one is a symlink whose
// last component gives ELOOP rather than being followed. error_code then holds an errno value, not
// a libcurl code.
TEST(CurlDownloadTest, ATargetThatCannotBeOpenedSendsAndReportsNothing) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/file", Route{.body = "content"});
  const fs::path dir = testsupport::MakeTestDir("unopenable");
  const fs::path elsewhere = dir / "elsewhere";
  WriteFile(elsewhere, "keep me");
  fs::create_symlink(elsewhere, dir / "link");
  struct Case {
    fs::path target;
    int32_t error;
  };
  MonitorRecorder monitor;
  for (const Case& c : {Case{dir / "missing" / "file", ENOENT}, Case{dir / "link", ELOOP}}) {
    SCOPED_TRACE(c.target);
    const http::HttpResponse response = http::CurlDownload(server.Url("/file"), c.target);
    EXPECT_EQ(response.error_code, c.error);
    // As log lines give it: the number with the system's words.
    EXPECT_EQ(http::ErrorCodeText(response), std::to_string(c.error) + " (" + std::strerror(c.error) + ")");
    EXPECT_EQ(response.http_code, 0);
  }
  // No request and no event prove the target is opened before any connection is made. The file
  // behind the link keeping "keep me" shows the link was not written through.
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_TRUE(monitor.Take().empty());
  EXPECT_EQ(ReadFile(elsewhere), "keep me");
}

// A target the system refuses to write: libcurl knows only that writing failed, the system says
// why.
TEST(CurlDownloadTest, AFullDiskIsNamedBesideTheWriteError) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/file", Route{.body = "content"});
  MonitorRecorder monitor;
  // Writes to /dev/full fail with ENOSPC. The client's text puts that reason after libcurl's own
  // words.
  const http::HttpResponse response = http::CurlDownload(server.Url("/file"), "/dev/full");
  EXPECT_EQ(response.error_code, CURLE_WRITE_ERROR);
  // 23 is the numeric value of CURLE_WRITE_ERROR, so the text reads "23 (<libcurl words>: <ENOSPC
  // words>)".
  EXPECT_EQ(http::ErrorCodeText(response),
            "23 (" + std::string(curl_easy_strerror(CURLE_WRITE_ERROR)) + ": " + std::strerror(ENOSPC) + ")");
  EXPECT_TRUE(http::TransferFailed(response));
}

TEST(CurlUploadTest, TheFormCarriesTheTwoFieldsAndTheFileByteForByte) {
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/upload/callback_log", Route{.body = "answer that nobody reads"});
  const fs::path dir = testsupport::MakeTestDir("upload");
  // Bytes that look like the form's own framing, and more than libcurl reads at once.
  std::string content;
  // The length 15 covers the 14 written characters plus the literal's closing NUL, so the embedded
  // NUL and 0xff bytes survive. Chunks are appended until the content reaches at least 204800
  // bytes.
  for (int i = 0; content.size() < 200 * 1024; ++i) content += std::string("\r\n--boundary\0\xff", 15) + std::to_string(i);
  WriteFile(dir / "bundle.zip", content);
  // The link, the missing file and the FIFO each still produce a 200 and a three-part form, but
  // with an empty file part. An unusable file is sent as empty instead of failing the upload.
  fs::create_symlink(dir / "bundle.zip", dir / "link.zip");

  struct Case {
    fs::path file;
    std::string bytes;
  };
  MonitorRecorder monitor;
  // A FIFO with no writer is no file: its open must not wait for one.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  for (const Case& c : {Case{dir / "bundle.zip", content}, Case{dir / "missing.zip", ""}, Case{dir / "link.zip", ""},
                        Case{dir / "fifo.zip", ""}}) {
    SCOPED_TRACE(c.file);
    const std::string url = server.Url("/upload/callback_log?remote_path=a/b.zip");
    const http::HttpResponse response = http::CurlUploadFile(url, c.file);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
    // The upload's answer is discarded, so the body stays empty even though the server sent one.
    EXPECT_EQ(response.body, "");

    const RecordedRequest request = server.Recorded().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/upload/callback_log?remote_path=a/b.zip");
    EXPECT_EQ(request.headers.at("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    // The business-id header that posts carry is absent from uploads.
    EXPECT_EQ(request.headers.count("ual-access-businessid"), 0u);
    ASSERT_EQ(request.parts.size(), 3u);
    // The first two parts use the names "cache-control:" and "content-type:" exactly as written.
    // The third is the file, with file name "data" and an octet-stream type.
    const std::vector<MultipartPart> expected = {{"cache-control:", "", "", "no-cache"},
                                                 {"content-type:", "", "", "multipart/form-data"},
                                                 {"file", "data", "application/octet-stream", c.bytes}};
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(request.parts[i].name, expected[i].name);
      EXPECT_EQ(request.parts[i].file_name, expected[i].file_name);
      EXPECT_EQ(request.parts[i].content_type, expected[i].content_type);
      // Compared with EXPECT_TRUE so a mismatch prints only the size, not 200 KiB of binary.
      EXPECT_TRUE(request.parts[i].bytes == expected[i].bytes) << request.parts[i].bytes.size() << " bytes";
    }
    const auto events = monitor.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
  }
}

TEST(CurlUploadTest, TheStopFlagEndsAStalledUpload) {
  // Only the flag can end this transfer: the low-speed rule would take an hour.
  const http::TransferLimits shortened = http::CurrentTransferLimits();
  http::TransferLimits patient = shortened;
  patient.low_speed_time = std::chrono::hours(1);
  http::SetTransferLimitsForTesting(patient);
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/upload", Route{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}});
  const fs::path bundle = WriteFile(testsupport::MakeTestDir("stop") / "bundle.7z", "bundle bytes");
  MonitorRecorder monitor;

  // The stop flag is shared with the upload thread by pointer. response is written by that thread
  // and read only after the join.
  std::atomic<bool> stop{false};
  http::HttpResponse response;
  std::thread upload([&] { response = http::CurlUploadFile(server.Url("/upload"), bundle, &stop); });
  // Waiting for the server to see the request makes the flag go up mid-transfer, not before it
  // starts.
  EXPECT_TRUE(server.WaitForRequests(1));
  stop = true;
  upload.join();
  http::SetTransferLimitsForTesting(shortened);
  // CURLE_ABORTED_BY_CALLBACK is libcurl's code for a transfer ended by a callback. Even the
  // aborted upload reports exactly one monitor event.
  EXPECT_EQ(response.error_code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(response.http_code, 0);
  EXPECT_EQ(monitor.Take().size(), 1u);
}

}  // namespace
