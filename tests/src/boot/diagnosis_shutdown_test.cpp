// Shut-down while diagnosis uploads run in the installer's process: one stalled at the gateway,
// one held in its collection. Shut-down stops both and returns within its bound, and tells its
// caller that a thread outlived the wait (the entry point then ends the process with _exit).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "src/boot/start_up.h"
#include "src/impl/engine_clock.h"
#include "src/impl/http/transfer_limits.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

namespace {

constexpr auto kBound = std::chrono::minutes(2);  // generous: only a hang reaches it

// Stands still until the test moves it.
class ManualClock : public EngineClock {
 public:
  std::chrono::system_clock::time_point SystemNow() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1715025600)) + Since();
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::hours(100)) + Since();
  }
  void Advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    since_ += by;
  }

 private:
  std::chrono::seconds Since() const {
    std::lock_guard lock(mutex_);
    return since_;
  }
  mutable std::mutex mutex_;
  std::chrono::seconds since_{0};
};

// The diagnosis log's OpenGL step: the `held_call`-th call waits until Release.
class HeldStep {
 public:
  explicit HeldStep(int held_call) : held_call_(held_call) {}

  std::string operator()() {
    std::unique_lock lock(mutex_);
    if (++calls_ == held_call_) {
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return "4.6.0";
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return calls_ >= held_call_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const int held_call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

class DiagnosisUploadShutdown : public diagnosis_test::DiagnosisTest {};

TEST_F(DiagnosisUploadShutdown, ShutdownStopsTheUploadsAndReportsAThreadThatOutlivesItsWait) {
  const fs::path temp = ClientPaths::GetTempDir(0);
  fs::create_directories(temp / "install-resources");
  fs::copy_file(ZV_SEVENZIP_LIBRARY, temp / "install-resources" / "7za.dll", fs::copy_options::skip_existing);
  // Only the stop flag can end the stalled transfer: the low-speed rule would take an hour.
  http::TransferLimits patient = http::CurrentTransferLimits();
  patient.low_speed_time = std::chrono::hours(1);
  http::SetTransferLimitsForTesting(patient);
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/upload/callback_log", Route{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}});
  const testsupport::UseTestService service(server);
  const httptest::MonitorRecorder monitor;
  // The first bundle's collection goes through; the second one's is held.
  auto held = std::make_shared<HeldStep>(2);
  environment.opengl_version = [held] { return (*held)(); };
  Apply();
  const auto clock = std::make_shared<ManualClock>();
  SetDiagnosisClockForTesting(clock);

  const std::string stalled = StartDiagnosisUpload();
  ASSERT_FALSE(stalled.empty());
  ASSERT_TRUE(server.WaitForRequests(1, kBound));
  clock->Advance(61s);
  const std::string collecting = StartDiagnosisUpload();
  ASSERT_NE(collecting, stalled);
  ASSERT_TRUE(held->WaitHeld());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Shutdown()) << "the held collection outlives the wait";
  EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);

  // Once shut-down has begun no bundle starts.
  clock->Advance(61s);
  EXPECT_EQ(StartDiagnosisUpload(), "");
  // The stalled transfer ends by the stop flag, the held collection at its next step, and the
  // held bundle is never sent.
  held->Release();
  EXPECT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(server.Requests(), 1);
  SetDiagnosisClockForTesting(nullptr);
}

}  // namespace
