#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/impl/engine_clock.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/src/impl/http/monitor_recorder.h"
#include "tests/support/recorder_client.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_service.h"

namespace actiontest {

// Generous: only a hang reaches it.
inline constexpr std::chrono::seconds kBound{120};

// The diagnosis uploads' clocks: every start reads a minute after the one before in this process,
// so each action that asks for a diagnosis starts a bundle of its own. `on_start`, when set, runs
// at each start's first reading, before anything is named or started.
class MinuteApartClock : public EngineClock {
 public:
  std::chrono::system_clock::time_point SystemNow() const override;
  std::chrono::steady_clock::time_point SteadyNow() const override;

  void OnStart(std::function<void()> on_start);

 private:
  mutable std::mutex mutex_;
  std::function<void()> on_start_;
};

// The feedback actions' world: the diagnosis facts of a fixed machine (a processor brand with
// "&", "#" and "%", 7.5 GiB of memory, kernel 6.1.0, three display devices of two names), the
// client's 7-Zip library, the gateway on a loopback HTTPS server that takes every upload, a
// recorder named xdg-open first in PATH, no display, and the upload clocks above.
class FeedbackActionTest : public diagnosis_test::DiagnosisTest {
 protected:
  static constexpr char kProcessor[] = "Fake CPU & Co #1 @ 100% 3.00GHz";
  static constexpr char kAdapters[] = "CoffeeLake-S GT2 [UHD Graphics 630];GP107 [GeForce GTX 1050 Ti]";

  void SetUp() override;
  void TearDown() override;

  // The recorder's runs once there are at least `count` of them (or the bound has passed).
  std::vector<testsupport::RecorderRun> WaitForRuns(size_t count) const;
  std::vector<testsupport::RecorderRun> Runs() const { return testsupport::ReadRecorderRuns(runs_); }
  // The remote paths of the uploads that arrived.
  std::vector<std::string> Uploaded() const;
  // The bundle archives left in the client's temporary folder.
  std::vector<std::string> ArchivesLeft() const;

  // The query of an address, its keys in order and its values percent-decoded; empty without one.
  static std::vector<std::pair<std::string, std::string>> Query(const std::string& address);
  static std::map<std::string, std::string> QueryMap(const std::string& address);

  testsupport::FakeMachine machine_{"feedback-machine"};
  testsupport::ScopedMachine scoped_machine_{machine_};
  testsupport::TestHttpServer server_{testsupport::Scheme::kHttps};
  testsupport::UseTestService service_{server_};
  httptest::MonitorRecorder monitor_;
  std::filesystem::path bin_;
  std::filesystem::path runs_;
  std::optional<testsupport::ScopedVariable> path_;
  std::optional<testsupport::ScopedVariable> recorder_out_;
  testsupport::ScopedVariable display_{"DISPLAY", std::nullopt};
  std::shared_ptr<MinuteApartClock> clock_ = std::make_shared<MinuteApartClock>();
};

}  // namespace actiontest
