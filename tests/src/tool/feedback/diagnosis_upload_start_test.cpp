// Starting diagnosis uploads as the feedback actions do, with clocks the test moves: the bundle's
// names, the 60 s between two bundles on the steady clock, and the cases where nothing can
// start; each bundle is collected with the real 7-Zip library and sent to the scripted HTTPS
// gateway (test CA).
#include "src/tool/feedback/diagnosis_upload_start.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "src/impl/engine_clock.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

namespace {

constexpr char kUploadPath[] = "/upload/callback_log";
constexpr std::chrono::seconds kBound{120};  // generous: only a hang reaches it

class StartEnvironment : public testing::Environment {
 public:
  void SetUp() override { testsupport::SharedTestCaFile(); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new StartEnvironment);

// Both clocks stand still until the test moves them.
class ManualClock : public EngineClock {
 public:
  std::chrono::system_clock::time_point SystemNow() const override {
    std::lock_guard lock(mutex_);
    return system_;
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  void Set(std::chrono::system_clock::time_point system, std::chrono::steady_clock::time_point steady) {
    std::lock_guard lock(mutex_);
    system_ = system;
    steady_ = steady;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_;
};

// 2024-05-06 20:00:00 UTC and 0.1234567 s: already 7 May in the test's time zone (UTC+8).
const std::chrono::system_clock::time_point kT0 =
    std::chrono::system_clock::time_point(std::chrono::seconds(1715025600)) +
    std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(123456700));

std::string TickOf(std::chrono::system_clock::time_point when) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(when.time_since_epoch())
          .count());
}

// A client with its 7-Zip library, the gateway on a loopback server that notes which bundle
// archives lie in the temporary folder while each upload arrives, a fixed time zone and the
// manual clocks.
class DiagnosisUploadStart : public diagnosis_test::DiagnosisTest {
 protected:
  void SetUp() override {
    DiagnosisTest::SetUp();
    temp_ = ClientPaths::GetTempDir(0);
    fs::create_directories(temp_ / "install-resources");
    // Never rewritten: an earlier test of this process may have loaded it.
    fs::copy_file(ZV_SEVENZIP_LIBRARY, temp_ / "install-resources" / "7za.dll", fs::copy_options::skip_existing);
    tzset();
    server_.SetRoute(kUploadPath, Route{.respond = [this](const testsupport::RecordedRequest&) {
                       std::lock_guard lock(mutex_);
                       archives_seen_.push_back(Archives());
                       return Route{.body = ""};
                     }});
    // The last start of an earlier test in this process lies far behind.
    static int runs = 0;
    s0_ = std::chrono::steady_clock::time_point(std::chrono::hours(100 * ++runs));
    clock_->Set(kT0, s0_);
    SetDiagnosisClockForTesting(clock_);
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForDiagnosisUploads(kBound));
    SetDiagnosisClockForTesting(nullptr);
    time_zone_.reset();
    tzset();
    DiagnosisTest::TearDown();
  }

  // The bundle archives in the temporary folder.
  std::set<std::string> Archives() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      if (entry.path().filename().string().starts_with("ZerivivoDiagnosis")) names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::vector<std::set<std::string>> ArchivesSeen() {
    std::lock_guard lock(mutex_);
    return archives_seen_;
  }
  // The remote paths of the uploads that arrived.
  std::vector<std::string> Uploaded() const {
    std::vector<std::string> paths;
    for (const testsupport::RecordedRequest& request : server_.Recorded()) {
      paths.push_back(request.target.substr(request.target.find("?remote_path=") + 13));
    }
    return paths;
  }

  std::optional<testsupport::ScopedVariable> time_zone_{std::in_place, "TZ", "CST-8"};
  fs::path temp_;
  std::chrono::steady_clock::time_point s0_;
  std::mutex mutex_;
  std::vector<std::set<std::string>> archives_seen_;  // guarded by mutex_
  TestHttpServer server_{Scheme::kHttps};
  testsupport::UseTestService service_{server_};
  httptest::MonitorRecorder monitor_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(DiagnosisUploadStart, OneBundlePerMinuteOnTheSteadyClock) {
  const std::string device_id = TolvexClient::TolvexDeviceId();
  ASSERT_TRUE(std::regex_match(device_id, std::regex("[0-9a-f]{32}"))) << device_id;
  const std::string first_tick = TickOf(kT0);
  const std::string first = "zerivivo/diagnosis/2024/05/07/" + device_id + "/" + first_tick + ".7z";

  EXPECT_EQ(StartDiagnosisUpload(), first);
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(Uploaded(), std::vector<std::string>{first});

  // 30 s later, and with the system clock set back an hour at 59 s: the same bundle, nothing starts.
  clock_->Set(kT0 + 30s, s0_ + 30s);
  EXPECT_EQ(StartDiagnosisUpload(), first);
  clock_->Set(kT0 - 1h, s0_ + 59s);
  EXPECT_EQ(StartDiagnosisUpload(), first);
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(Uploaded().size(), 1u);

  // 61 s after the first: a new bundle named by the clock's new reading.
  const auto second_time = kT0 - 1h + 2s;
  clock_->Set(second_time, s0_ + 61s);
  const std::string second_tick = TickOf(second_time);
  const std::string second = "zerivivo/diagnosis/2024/05/07/" + device_id + "/" + second_tick + ".7z";
  EXPECT_EQ(StartDiagnosisUpload(), second);
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(Uploaded(), (std::vector<std::string>{first, second}));

  // Each upload sent its own archive, which is gone afterwards.
  EXPECT_EQ(ArchivesSeen(), (std::vector<std::set<std::string>>{{"ZerivivoDiagnosis-" + first_tick + ".7z"},
                                                                  {"ZerivivoDiagnosis-" + second_tick + ".7z"}}));
  EXPECT_TRUE(Archives().empty());
  EXPECT_EQ(monitor_.Take().size(), 2u);
}

TEST_F(DiagnosisUploadStart, TheLocalDateNamesTheFolders) {
  struct Case {
    const char* time_zone;
    std::chrono::system_clock::time_point when;
    std::string date;
  };
  for (const Case& c : {Case{"UTC0", kT0, "2024/05/06"}, Case{"CST-8", kT0, "2024/05/07"},
                        Case{"CST-8", kT0 - 21h, "2024/05/06"}, Case{"UTC0", std::chrono::system_clock::time_point(), "1970/01/01"}}) {
    SCOPED_TRACE(c.time_zone);
    const testsupport::ScopedVariable zone("TZ", c.time_zone);
    tzset();
    EXPECT_EQ(FormatDatePath(c.when), c.date);
    const DiagnosisBundle bundle = NameDiagnosisBundle(c.when);
    EXPECT_EQ(bundle.remote_path,
              "zerivivo/diagnosis/" + c.date + "/" + TolvexClient::TolvexDeviceId() + "/" + TickOf(c.when) + ".7z");
    EXPECT_EQ(bundle.archive, temp_ / ("ZerivivoDiagnosis-" + TickOf(c.when) + ".7z"));
  }
}

TEST_F(DiagnosisUploadStart, WithoutATemporaryFolderNothingStartsAndTheNextCallTriesAgain) {
  testsupport::WriteFile(testsupport::SandboxDir() / "not-a-folder", "a file");
  {
    // The log is opened while the temporary folder, which holds it, can still be had.
    testsupport::LogCapture log("diagnosis-start");
    {
      const testsupport::ScopedVariable tmpdir("TMPDIR", "/not-a-folder");
      EXPECT_EQ(StartDiagnosisUpload(), "");
    }
    EXPECT_NE(log.Text().find("[StartDiagnosisUpload]: no temporary folder"), std::string::npos);
  }
  const std::string path = StartDiagnosisUpload();
  EXPECT_TRUE(path.ends_with("/" + TickOf(kT0) + ".7z")) << path;
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(Uploaded(), std::vector<std::string>{path});
}

}  // namespace
