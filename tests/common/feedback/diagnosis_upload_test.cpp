// The upload of a diagnosis bundle against the scripted HTTPS gateway (test CA): the request on
// the wire, the answers that count as success or failure, the test host of "api_debug_mode",
// a stalled service, and the files that are never sent.
#include "common/feedback/diagnosis_upload.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_collector.h"
#include "src/impl/http/transfer_limits.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"
#include "utils/registry.h"

namespace fs = std::filesystem;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

namespace {

// Path on both servers that uploads post to; the remote path travels in its query string as
// remote_path.
constexpr char kUploadPath[] = "/upload/callback_log";
constexpr char kRemotePath[] = "zerivivo/diagnosis/2024/05/06/0123456789abcdef0123456789abcdef/17149.7z";

// The HTTPS clients trust the test CA (read once per process, so first).
class UploadEnvironment : public testing::Environment {
 public:
  void SetUp() override { testsupport::SharedTestCaFile(); }
};
// Registered during static initialisation, so it runs before any test; gtest owns the object.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new UploadEnvironment);

// The gateway's production and test hosts on two loopback servers, and a bundle's place in the
// client's temporary folder.
class DiagnosisUpload : public diagnosis_test::DiagnosisTest {
 protected:
  void SetUp() override {
    DiagnosisTest::SetUp();
    // The bundle's place for tick 17149 in the client's temporary folder. Everything already in
    // that folder is removed, so leftovers of earlier runs cannot be picked up.
    archive_ = diagnosis::LocalArchivePath("17149");
    ASSERT_FALSE(archive_.empty());
    // With the error_code overload, a missing folder ends the loop instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(archive_.parent_path(), ec)) fs::remove_all(entry.path());
  }

  // A log of its own for each case.
  static std::string LogName() {
    // Counts across the whole process, so each LogCapture gets a new name and sees no earlier
    // case's lines.
    static int count = 0;
    return "diagnosis-upload-" + std::to_string(++count);
  }

  // Whether the upload's log line is in `log`.
  static bool Logged(const std::string& log, const std::string& line) {
    // With an empty line this matches any upload log line, which OnlyTheBundleIsSent uses to ask
    // whether anything was logged at all.
    return log.find("[Upload]: " + line) != std::string::npos;
  }

  TestHttpServer production_{Scheme::kHttps};
  TestHttpServer test_host_{Scheme::kHttps};
  // Built after both servers, at which it points the production and test hosts.
  testsupport::UseTestService service_{production_, &test_host_};
  // Each upload attempt, successful or not, is expected to leave exactly one record here.
  httptest::MonitorRecorder monitor_;
  fs::path archive_;
};

TEST_F(DiagnosisUpload, AnswersDecideTheResultAndTheArchiveGoesEitherWay) {
  // 32 bytes, a length that keeps the trailing NUL. The CR LF and boundary-like text check that
  // the file part reaches the server unchanged.
  const std::string bytes("7z\xbc\xaf\x27\x1c bundle bytes\r\n--boundary\0", 32);
  struct Case {
    const char* label;
    Route route;
    bool debug_mode;
    bool uploaded;
    std::string log_line;  // empty: none
  };
  // The 500 case logs error code 0 with the HTTP status. The stall has no HTTP status and logs
  // curl's timeout code 28 with its message. api_debug_mode 1 sends the request to the test host
  // instead.
  const std::vector<Case> cases = {
      {"200 with an empty body", Route{.body = ""}, false, true, ""},
      {"500", Route{.body = R"({"error":"internal"})", .status = 500}, false, false,
       "upload diagnosis fail, error code [0], http code [500]"},
      {"api_debug_mode 1", Route{.body = ""}, true, true, ""},
      {"stalled service", Route{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}}, false, false,
       "upload diagnosis fail, error code [28 (" + std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
           ")], http code [0]"},
  };
  // The stall ends by the low-speed rule, shortened for it from a minute to a second.
  const http::TransferLimits limits = http::CurrentTransferLimits();
  http::TransferLimits shortened = limits;
  shortened.low_speed_time = std::chrono::seconds(1);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only routes with faults get the one-second low-speed time; all others keep the normal
    // limits.
    http::SetTransferLimitsForTesting(c.route.faults.empty() ? limits : shortened);
    TestHttpServer& chosen = c.debug_mode ? test_host_ : production_;
    TestHttpServer& other = c.debug_mode ? production_ : test_host_;
    chosen.SetRoute(kUploadPath, c.route);
    other.SetRoute(kUploadPath, Route{.body = ""});
    // Counted before the call, to show that the host not chosen receives no request.
    const int64_t other_requests = other.Requests();
    ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"api_debug_mode",
                                     c.debug_mode ? 1 : 0));
    // Written anew in each case, since every upload removes the archive whether it succeeds or
    // not.
    testsupport::WriteFile(archive_, bytes);
    testsupport::LogCapture log(LogName());
    const auto started = std::chrono::steady_clock::now();

    EXPECT_EQ(diagnosis::Upload(kRemotePath, archive_), c.uploaded);

    // Only a hang reaches the minute of the unshortened rule.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // symlink_status, so that a link left under the name would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive_)));
    EXPECT_EQ(other.Requests(), other_requests);
    const testsupport::RecordedRequest request = chosen.Recorded().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kUploadPath) + "?remote_path=" + kRemotePath);
    // The multipart parts are checked only for routes without faults: two parts named like
    // headers, then the part named file with file name data and the exact bytes.
    if (c.route.faults.empty()) {
      ASSERT_EQ(request.parts.size(), 3u);
      EXPECT_EQ(request.parts[0].name, "cache-control:");
      EXPECT_EQ(request.parts[0].bytes, "no-cache");
      EXPECT_EQ(request.parts[1].name, "content-type:");
      EXPECT_EQ(request.parts[1].bytes, "multipart/form-data");
      EXPECT_EQ(request.parts[2].name, "file");
      EXPECT_EQ(request.parts[2].file_name, "data");
      EXPECT_TRUE(request.parts[2].bytes == bytes) << request.parts[2].bytes.size() << " bytes";
    }
    EXPECT_EQ(monitor_.Take().size(), 1u);
    const std::string text = log.Text();
    if (c.log_line.empty()) {
      EXPECT_EQ(text.find("[Upload]"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(Logged(text, c.log_line)) << text;
      // First and last occurrence at the same place means exactly one upload line.
      EXPECT_EQ(text.find("[Upload]"), text.rfind("[Upload]")) << "one line";
    }
  }
  // Puts the original limits back for the tests that follow.
  http::SetTransferLimitsForTesting(limits);
}

// Each case leaves a path Upload must refuse: a link, a folder, another name, a non-numeric tick,
// a sub-folder or another folder. Upload returns false without a request or monitor record, logs a
// line unless nothing exists, and leaves the path in place.
TEST_F(DiagnosisUpload, OnlyTheBundleIsSent) {
  production_.SetRoute(kUploadPath, Route{.body = ""});
  const fs::path temp = archive_.parent_path();
  // A file outside the temporary folder; the link case points at it, and it must still read secret
  // at the end.
  const fs::path elsewhere = testsupport::WriteFile(testsupport::MakeTestDir("elsewhere") / "secret.txt", "secret");
  struct Case {
    const char* label;
    std::function<fs::path()> make;  // puts the file and gives the path to upload
    bool logged;
  };
  const std::vector<Case> cases = {
      {"nothing there", [&] { return archive_; }, false},
      {"a link under the bundle's name",
       [&] {
         fs::create_symlink(elsewhere, archive_);
         return archive_;
       },
       true},
      {"a folder under the bundle's name",
       [&] {
         fs::create_directory(archive_);
         return archive_;
       },
       true},
      {"another name in the temporary folder", [&] { return testsupport::WriteFile(temp / "notes.7z", "x"); }, true},
      {"a tick that is no number", [&] { return testsupport::WriteFile(temp / "ZerivivoDiagnosis-1x.7z", "x"); }, true},
      {"a bundle's name in a sub-folder",
       [&] {
         fs::create_directory(temp / "sub");
         return testsupport::WriteFile(temp / "sub" / "ZerivivoDiagnosis-17149.7z", "x");
       },
       true},
      {"a bundle's name outside the temporary folder",
       [&] { return testsupport::WriteFile(elsewhere.parent_path() / "ZerivivoDiagnosis-17149.7z", "x"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = c.make();
    testsupport::LogCapture log(LogName());

    EXPECT_FALSE(diagnosis::Upload(kRemotePath, file));

    EXPECT_EQ(Logged(log.Text(), ""), c.logged);
    if (c.logged) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "left as it was";
    }
    std::error_code ec;
    // Cleared through an error_code, so a case that left nothing does not throw and the next case
    // starts empty.
    fs::remove_all(file, ec);
  }
  EXPECT_EQ(testsupport::ReadFile(elsewhere), "secret");
  EXPECT_EQ(production_.Requests(), 0);
  EXPECT_TRUE(monitor_.Take().empty());
}

}  // namespace
