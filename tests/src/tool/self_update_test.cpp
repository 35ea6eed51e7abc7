// Self-update against the scripted HTTPS policy service and download server (test CA): the
// request, the answers that do and do not lead to an update, the private download that is kept
// only when complete and matching, and the start of the new installer (a recorder copy).
#include "src/tool/self_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/locations.h"
#include "src/global_config/global_config.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

// The policy service is asked at this path; ServePolicy and SetScript answer there, and the
// recorded requests are checked against it.
constexpr char kPolicyPath[] = "/se_drm/pczuq_get_downloader_policy";
constexpr char kInstallerPath[] = "/installer";

// The HTTPS clients trust the test CA (read once per process, so first), the machine facts of
// the environment record come from a small fake machine, and the clock that names the download
// stands still.
class SelfUpdateEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    ClientPaths::Instance().Init(L"Zerivivo");
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("self-update-machine");
    machine_->machine().WriteProc("meminfo", "MemTotal:        8000000 kB\n");
    // The download name takes the clock's last four digits, so the fixed 1234567891 gives the
    // suffix 7891 that Target expects.
    SetSelfUpdateClockForTesting([] { return int64_t{1234567891}; });
  }
  // Undoes SetUp: the updater's clock goes back to its default before the fake machine is
  // released.
  void TearDown() override {
    SetSelfUpdateClockForTesting(nullptr);
    machine_.reset();
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
// Registered during static initialisation, so it runs before any test; gtest owns the object and
// deletes it.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new SelfUpdateEnvironment);

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that can stand in for the new installer: the recorder's bytes.
const std::string& InstallerBytes() {
  // Read once and kept for every test and case, so all of them serve and compare exactly the same
  // bytes.
  static const std::string bytes = ReadFile(testsupport::RecorderProgram());
  return bytes;
}

// GetFileMd5 takes a path, so the bytes are written to a file first; the expected digest then
// comes from the same routine applied to the same content.
std::string Md5Of(const std::string& bytes) {
  const fs::path file = testsupport::MakeTestDir("md5") / "bytes";
  std::ofstream(file, std::ios::binary) << bytes;
  return utils::GetFileMd5(file);
}

// need_update is taken as JSON so that cases can pass it as a number or a boolean; PolicyAnswers
// shows that dropping any one of these keys is a parse failure.
json Policy(const json& need_update, const std::string& url) {
  return {{"need_update", need_update}, {"policy_id", 3}, {"supply_id", 4}, {"download_url", url}};
}

// Wraps `data` in the service's {"msg", "data"} envelope; only the exact "SUCCESS" counts, since
// "success" leads to no update.
Route Answer(const json& data, const std::string& msg = "SUCCESS") {
  return Route{.body = json{{"msg", msg}, {"data", data}}.dump()};
}

// The folder and name the download goes to with the clock above (1234567891 modulo 10000).
fs::path Target() { return *platform::fs::PrivateTempDir() / "zerivivo_installer_7891.exe"; }

// Downloads left in the private temporary folder.
std::vector<fs::path> Downloads() {
  // Matches on the name prefix alone, so leftovers with any suffix are found; rfind from position
  // 0 is a starts-with test.
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(*platform::fs::PrivateTempDir())) {
    if (entry.path().filename().string().rfind("zerivivo_installer_", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Members are built in declaration order: service_ takes server_ in its constructor, so it must
// stay declared after it.
class SelfUpdate : public testing::Test {
 protected:
  // The policy service answers `data`; the new installer is served at kInstallerPath.
  void ServePolicy(const json& data) { server_.SetRoute(kPolicyPath, Answer(data)); }
  // The installer is served by the same HTTPS server as the policy, so it is signed by the test
  // CA.
  std::string InstallerUrl() const { return server_.Url(kInstallerPath); }

  httptest::MonitorRecorder monitor_;
  TestHttpServer server_{Scheme::kHttps};
  testsupport::UseTestService service_{server_};
};

// need_update 0 keeps this check to the policy request alone, with no download afterwards.
TEST_F(SelfUpdate, RequestCarriesTheEnvironmentTheSourceAndTheVersion) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.from_source = R"({"channel_id":7,"source_trace":"x"})";
  config.version = std::string("3.2.1.0");
  ServePolicy(Policy(0, InstallerUrl()));

  EXPECT_FALSE(IsNeedSelfUpdate());
  const std::vector<testsupport::RecordedRequest> requests = server_.Recorded();
  ASSERT_EQ(requests.size(), 1u) << "answered at the first attempt";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kPolicyPath);
  const json body = json::parse(requests[0].body);
  // nlohmann's default object keeps its keys sorted, and dump() without an indent is compact, so
  // the round trip equals the raw body only if it was sent that way.
  EXPECT_EQ(requests[0].body, body.dump()) << "compact, keys sorted";
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body.at("report_data"), config.from_source);
  EXPECT_EQ(body.at("version"), "3.2.1.0");
  ASSERT_TRUE(body.at("env_info").is_object());
  EXPECT_EQ(body.at("env_info").size(), 28u);
  EXPECT_EQ(body.at("env_info").at("media_channel"), "2000");
}

// Each case must pass all of these checks: need_update as 1, as true, and with an md5 and size
// that both match the served bytes.
TEST_F(SelfUpdate, NewInstallerIsDownloadedPrivatelyAndStartedWithSelfUpdateDisabled) {
  server_.SetRoute(kInstallerPath, Route{.body = InstallerBytes()});
  // The md5 and size come from exactly the bytes served at kInstallerPath, so both checks must
  // pass.
  const json with_checks = [&] {
    json policy = Policy(1, InstallerUrl());
    policy["md5"] = Md5Of(InstallerBytes());
    policy["size"] = InstallerBytes().size();
    return policy;
  }();
  struct Case {
    const char* name;
    json policy;
  } const cases[] = {
      {"need_update 1", Policy(1, InstallerUrl())},
      {"need_update true", Policy(true, InstallerUrl())},
      {"matching md5 and size", with_checks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServePolicy(c.policy);
    ASSERT_TRUE(IsNeedSelfUpdate());
    ASSERT_TRUE(Update());

    // lstat, not stat, so a link at the name would fail the S_ISREG check instead of being
    // followed.
    struct stat file {};
    ASSERT_EQ(lstat(Target().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well, so 0700 also rules them
    // out.
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_uid, geteuid());
    struct stat folder {};
    ASSERT_EQ(lstat(Target().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(ReadFile(Target()), InstallerBytes());

    // The recorder copy writes its run to the file named in ZV_RECORDER_OUT, and the started
    // installer inherits that variable.
    const fs::path out = testsupport::MakeTestDir("new-installer") / "runs.jsonl";
    setenv("ZV_RECORDER_OUT", out.c_str(), 1);
    EXPECT_TRUE(RunNewInstaller());
    // It runs on its own; wait (a generous minute) for its record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<testsupport::RecorderRun> runs = testsupport::ReadRecorderRuns(out);
    // Polls every 2 ms; an empty read means the installer has not written its run yet.
    while (runs.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs = testsupport::ReadRecorderRuns(out);
    }
    // Unset before the assertions, because a failing ASSERT returns and would otherwise leave the
    // variable set for the next case.
    unsetenv("ZV_RECORDER_OUT");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{Target().string(), "--disable-self-update", "1"}));
  }
}

// Each case scripts the policy answers in order. The 503 route makes the first transport fail, so
// the fallback case shows that a second post follows.
TEST_F(SelfUpdate, PolicyAnswers) {
  json missing_key = Policy(1, InstallerUrl());
  missing_key.erase("supply_id");
  json bad_md5 = Policy(1, InstallerUrl());
  bad_md5["md5"] = "0123";
  const Route busy{.body = "busy", .status = 503};
  struct Case {
    const char* name;
    std::vector<Route> answers;  // in order, the last repeating
    bool update;
    const char* log;  // the failure line's start; none: no failure is logged
  } const cases[] = {
      {"need_update 0", {Answer(Policy(0, InstallerUrl()))}, false, nullptr},
      {"msg differs in letter case", {Answer(Policy(1, InstallerUrl()), "success")}, false, nullptr},
      {"libcurl fails, WinHTTP is answered", {busy, Answer(Policy(1, InstallerUrl()))}, true, nullptr},
      {"a policy key missing", {Answer(missing_key)}, false, "json parse fail, message: "},
      {"data not an object", {Answer(json::array({1}))}, false, "json parse fail, message: "},
      {"msg missing", {Route{.body = R"({"data":{}})"}}, false, "json parse fail, message: "},
      {"not JSON", {Route{.body = "<html>busy</html>"}}, false, "json parse fail, message: "},
      {"md5 not 32 hexadecimal digits", {Answer(bad_md5)}, false, "json parse fail, message: "},
      {"both posts 503", {busy}, false, "http request fail, error_code: 0, http_code: 503"},
      {"both answers empty", {Route{.body = ""}}, false, "http request fail, error_code: 0, http_code: 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetScript replaces the previous case's script; with one entry, every post receives that
    // answer.
    server_.SetScript(kPolicyPath, c.answers);
    testsupport::LogCapture log("policy");
    EXPECT_EQ(IsNeedSelfUpdate(), c.update);
    const std::string text = log.Text();
    if (c.log != nullptr) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      // Cases without a log entry must log no line containing "fail"; this includes the first
      // transport's 503 in the fallback case.
      EXPECT_EQ(text.find("fail"), std::string::npos) << text;
    }
  }
}

// Every case gets a policy that asks for an update, and then a download that must not be kept.
TEST_F(SelfUpdate, FailedDownloadsLeaveNoFileAndStartNothing) {
  const std::string& bytes = InstallerBytes();
  // A server whose certificate chains to a CA the clients do not trust.
  const testsupport::TestCa other_ca("Another CA");
  TestHttpServer stranger(Scheme::kHttps, &other_ca);
  stranger.SetRoute(kInstallerPath, Route{.body = bytes});
  // The 302 points at real installer bytes, so following it would succeed; the path check in
  // installer_requests shows that it is not followed.
  server_.SetRoute("/moved-here", Route{.body = bytes});

  std::string http_url = InstallerUrl();
  http_url.replace(0, 5, "http");
  json wrong_md5 = Policy(1, InstallerUrl());
  wrong_md5["md5"] = Md5Of("other bytes");
  json wrong_size = Policy(1, InstallerUrl());
  // One byte more than is served, so the size check fails while the md5 is absent.
  wrong_size["size"] = bytes.size() + 1;
  // Transport failures expect at least 2 installer requests (both transports tried); md5 and size
  // mismatches expect 1, because the transfer itself succeeds and the check comes after it.
  struct Case {
    const char* name;
    json policy;
    Route installer;
    const char* log;
    int64_t installer_requests;  // at least; -1: not counted
  } const cases[] = {
      {"http address", Policy(1, http_url), Route{.body = bytes}, "download url is not https, not fetched", 0},
      {"404", Policy(1, InstallerUrl()), Route{.body = "missing", .status = 404}, "http download fail, error_code: 0, http_code: 404", 2},
      {"302 page", Policy(1, InstallerUrl()),
       Route{.body = "<html>moved</html>", .status = 302, .location = server_.Url("/moved-here")},
       "http download fail, error_code: 0, http_code: 302", 2},
      {"empty 200", Policy(1, InstallerUrl()), Route{.body = ""}, "http download fail, error_code: 0, http_code: 200", 2},
      {"cut body", Policy(1, InstallerUrl()),
       Route{.body = bytes.substr(0, 4096), .content_length = static_cast<int64_t>(bytes.size())},
       "http download fail", 2},
      {"md5 mismatch", wrong_md5, Route{.body = bytes}, "downloaded installer md5 mismatch", 1},
      {"size mismatch", wrong_size, Route{.body = bytes}, "downloaded installer size mismatch", 1},
      {"certificate from another CA", Policy(1, stranger.Url(kInstallerPath)), Route{.body = bytes},
       "http download fail", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Downloads() matches by prefix across the shared private folder, so leftovers from an earlier
    // case would hide a kept file.
    for (const fs::path& earlier : Downloads()) fs::remove_all(earlier);
    ServePolicy(c.policy);
    // Update takes no arguments and fetches the URL the policy named, so this call fetches the
    // answer it acts on.
    ASSERT_TRUE(IsNeedSelfUpdate());
    server_.SetRoute(kInstallerPath, c.installer);
    // Counts every request recorded since the server started, which is why the count is taken
    // before and after Update.
    const auto installer_requests = [&] {
      int64_t count = 0;
      for (const testsupport::RecordedRequest& request : server_.Recorded()) {
        // The bool adds 0 or 1.
        count += request.path == kInstallerPath;
        EXPECT_NE(request.path, "/moved-here") << "redirects are not followed";
      }
      return count;
    };
    const int64_t before = installer_requests();
    testsupport::LogCapture log("download");
    EXPECT_FALSE(Update());
    // After a failed Update there is nothing to start.
    EXPECT_FALSE(RunNewInstaller());
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    EXPECT_TRUE(Downloads().empty());

    const int64_t made = installer_requests() - before;
    // 0 means exactly none, a positive count means at least that many, and -1 skips the count, as
    // the certificate case may fail before any request is recorded.
    if (c.installer_requests == 0) {
      EXPECT_EQ(made, 0);
    } else if (c.installer_requests > 0) {
      EXPECT_GE(made, c.installer_requests) << "both transports tried";
    }
  }
}

TEST_F(SelfUpdate, WhatStandsAtTheNameIsRemovedFirst) {
  server_.SetRoute(kInstallerPath, Route{.body = InstallerBytes()});
  ServePolicy(Policy(1, InstallerUrl()));
  ASSERT_TRUE(IsNeedSelfUpdate());

  // A leftover folder with content.
  fs::create_directories(Target() / "inside");
  std::ofstream(Target() / "inside" / "file") << "old";
  ASSERT_TRUE(Update());
  EXPECT_EQ(ReadFile(Target()), InstallerBytes());

  // A planted link: it goes, what it points to stays as it was.
  const fs::path precious = testsupport::MakeTestDir("precious") / "file";
  std::ofstream(precious) << "keep";
  // Removes the file from the first Update so the link can be created at its name.
  fs::remove(Target());
  fs::create_symlink(precious, Target());
  ASSERT_TRUE(Update());
  // symlink_status checks the entry itself, not what it would point to.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Target())));
  EXPECT_EQ(ReadFile(Target()), InstallerBytes());
  // The link was replaced, not written through.
  EXPECT_EQ(ReadFile(precious), "keep");
}

// With no md5 or size in the policy, text downloads and is kept; only the start fails.
TEST_F(SelfUpdate, BytesThatAreNoProgramDoNotStart) {
  server_.SetRoute(kInstallerPath, Route{.body = "just some text\n"});
  ServePolicy(Policy(1, InstallerUrl()));
  ASSERT_TRUE(IsNeedSelfUpdate());
  ASSERT_TRUE(Update());
  testsupport::LogCapture log("run");
  EXPECT_FALSE(RunNewInstaller());
  EXPECT_NE(log.Text().find("run new installer fail"), std::string::npos);
}

}  // namespace
