/*
 * Exercises the install front-end and its silent variant against a fake engine, with the global
 * configuration reset around each test and an event recorder that keeps the reports they send.
 * Make binds each front-end to itself as its message target and to a fresh engine. A test drives
 * it through Exec, Exit or OnUserInstallCtrl, then reads the engine's call counters, the
 * configured error code and the recorded events. HeldRun blocks the engine at its first step, so
 * Exit meets a run that never ends within the shortened exit wait; the test must release it before
 * the run can return. Shortcut cases work on real files in the desktop and start-menu folders and
 * on a registry mark under the client key.
 */
#include "src/wrapper/install_wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/locations.h"
#include "src/global_config/global_config.h"
#include "src/tool/store_programs.h"
#include "src/wrapper/after_install.h"
#include "src/wrapper/install_silent.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_engine.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace wrappertest {
namespace {

namespace fs = std::filesystem;
using testsupport::EventRecorder;
using testsupport::FakeEngine;

// Every wait on a latch or condition is capped by kBound, so a broken front-end fails the test
// instead of blocking it.
constexpr auto kBound = std::chrono::seconds(60);  // generous: only a hang reaches it
// Exit's wait for runs the tests hold on purpose; they never end within it.
constexpr auto kShortExitWait = std::chrono::milliseconds(200);

// A single product component of size 100 is enough for the fake engine to run its steps.
std::vector<data::Component> OneComponent() {
  data::Component store;
  store.name = "store";
  store.type = kComponentProduct;
  store.size = 100;
  return {store};
}

// Puts the store's launcher where an install leaves it, or takes it away (a failed first
// install): the shortcuts start it.
void SetLauncherInstalled(bool installed) {
  // Removing first keeps a "not installed" case from inheriting the file an earlier case wrote;
  // only the file's existence matters, not its content.
  const fs::path launcher = utils::WideToUtf8(LauncherProgramPath());
  fs::remove(launcher);
  if (installed) std::ofstream(launcher) << "launcher";
}

// Restores every field the tests change; app_id "app.x" and sdk_product "sdk" are the values a
// control must match to be obeyed.
void ResetConfig() {
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = 0;
  config.detail_code_0 = 0;
  config.app_id = "app.x";
  config.sdk_product = "sdk";
  config.install_action = kDownloadAndInstall;
  config.install_ui = 0;
  config.pullup_type = 0;
  config.create_desktop_link = 0;
  config.create_start_menu_link = 0;
  config.desktop_link_touched = false;
  config.show_install_tips = false;
}

// Holds a run at its first step, deaf to a stop, until released: a setup program that hangs.
struct HeldRun {
  // entered opens once the run reaches step 0, telling the test the run is now stuck; the test
  // counts down release to let it go. Each latch counts one, so one HeldRun serves one run.
  std::latch entered{1};
  std::latch release{1};

  void HoldAtFirstStep(FakeEngine& engine) {
    // before_step runs on the engine's run thread, so release.wait blocks that thread and not the
    // test.
    engine.before_step = [this](size_t step) {
      if (step != 0) return;
      entered.count_down();
      release.wait();
    };
  }
};

// A front-end that runs the install and lets the test wait for the end of Run.
class TestFrontEnd : public ::InstallWrapper {
 public:
  ~TestFrontEnd() override { DisownTask(); }
  void OnInstallStatus(const InstallStatus&) override {}
  void OnAppStatus(const InstallerAppInstallState&) override {}
  void HandleInstallStatus(const InstallStatus&) override {}
  void HandleAppStatus(const InstallerAppInstallState&) override {}
  // Exec only starts the task and returns while the run goes on, which is why the tests wait on
  // WaitRunReturned or on a held run's latch.
  void Exec() override { StartTask(); }

  // Returns false if kBound passes first; the predicate catches a return signalled before the wait
  // began and ignores spurious wakeups.
  bool WaitRunReturned() {
    std::unique_lock lock(mutex_);
    return returned_cond_.wait_for(lock, kBound, [this] { return returned_; });
  }

 protected:
  // Sets the flag under the mutex and wakes every waiter, so WaitRunReturned sees a return that
  // happened before it started waiting.
  void OnRunReturned() override {
    std::lock_guard lock(mutex_);
    returned_ = true;
    returned_cond_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_cond_;
  // Never reset, so one TestFrontEnd serves one run.
  bool returned_ = false;
};

class InstallWrapper : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    ResetConfig();
  }
  void TearDown() override { ResetConfig(); }

  // A front-end with a fake engine bound to it.
  template <typename FrontEnd>
  std::pair<std::shared_ptr<FrontEnd>, std::shared_ptr<FakeEngine>> Make() {
    auto front_end = std::make_shared<FrontEnd>();
    // The front-end is its own message target, and the engine receives only a weak reference to
    // it, so the engine does not keep it alive.
    front_end->SetIpcTarget(front_end);
    auto engine = std::make_shared<FakeEngine>(std::weak_ptr<IInstallNotify>(front_end), OneComponent());
    front_end->SetEngine(engine);
    return {front_end, engine};
  }

  EventRecorder recorder_;
};

TEST_F(InstallWrapper, UserControlIsObeyedOnlyForThisInstall) {
  struct Case {
    const char* name;
    const char* app_id;       // configured
    const char* sdk_product;  // configured
    InstallCtrl ctrl;
    int resumes, pauses, stops;
  };
  // ctrl is {code, app id, source}. Code 0 resumes, 1 pauses and 2 stops; any other code, or a
  // mismatch in app id or source, does nothing. An absent field is obeyed only when the configured
  // value is empty, as in the last row.
  const Case cases[] = {
      {"resume", "app.x", "sdk", {0, "app.x", "sdk"}, 1, 0, 0},
      {"pause", "app.x", "sdk", {1, "app.x", "sdk"}, 0, 1, 0},
      {"stop", "app.x", "sdk", {2, "app.x", "sdk"}, 0, 0, 1},
      {"unknown code", "app.x", "sdk", {7, "app.x", "sdk"}, 0, 0, 0},
      {"another app", "app.x", "sdk", {1, "app.y", "sdk"}, 0, 0, 0},
      {"another source", "app.x", "sdk", {1, "app.x", "other"}, 0, 0, 0},
      {"source absent while configured", "app.x", "sdk", {1, "app.x", std::nullopt}, 0, 0, 0},
      {"app id absent while configured", "app.x", "sdk", {1, std::nullopt, "sdk"}, 0, 0, 0},
      {"both absent, both configured empty", "", "", {1, std::nullopt, std::nullopt}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalConfig::Instance().app_id = c.app_id;
    GlobalConfig::Instance().sdk_product = c.sdk_product;
    auto [front_end, engine] = Make<TestFrontEnd>();
    front_end->OnUserInstallCtrl(c.ctrl);
    EXPECT_EQ(engine->resume_calls, c.resumes);
    EXPECT_EQ(engine->pause_calls, c.pauses);
    EXPECT_EQ(engine->stop_calls, c.stops);
  }
  // Without an engine a control changes nothing.
  TestFrontEnd bare;
  // The bare front-end has no engine; an empty recorder shows the stop control neither failed
  // loudly nor sent a report.
  bare.OnUserInstallCtrl({2, "", ""});
  EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(InstallWrapper, ExitSettlesTheRunWithTheRightCode) {
  struct Case {
    const char* name;
    int32_t code_before;
    bool finished_in_time;
    int32_t code_after;
    size_t dt_errors;
  };
  // A hung run after a success or a user stop ends with 103 and one dt_error carrying 103. An
  // existing failure code such as 2 is kept without a report. A finished run keeps 0.
  const Case cases[] = {
      {"success, hung", 0, false, 103, 1},
      {"stopped by the user, hung", 102, false, 103, 1},
      {"a real failure, hung", 2, false, 2, 0},
      {"success, finished", 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConfig();
    recorder_.Clear();
    auto [front_end, engine] = Make<TestFrontEnd>();
    front_end->SetExitWaitForTesting(kShortExitWait);
    HeldRun held;
    // Only hung cases hold the run; finished cases wait for Run to return before Exit, so Exit
    // finds nothing in flight.
    if (!c.finished_in_time) held.HoldAtFirstStep(*engine);
    front_end->Exec();
    if (c.finished_in_time) {
      ASSERT_TRUE(front_end->WaitRunReturned());
    } else {
      held.entered.wait();
    }
    // The code is set only once the run is finished or held, so Exit sees exactly code_before.
    GlobalConfig::Instance().error_code = c.code_before;
    front_end->Exit();
    EXPECT_EQ(GlobalConfig::Instance().error_code, c.code_after);
    EXPECT_EQ(recorder_.Of("dt_error").size(), c.dt_errors);
    // The task is detached only when Exit gave up waiting on it.
    EXPECT_EQ(front_end->TaskDetached(), !c.finished_in_time);
    EXPECT_EQ(engine->stop_calls, 1);
    if (c.dt_errors == 1) {
      EXPECT_EQ(recorder_.Of("dt_error")[0].params.at("error_code"), "103");
    }

    // A later Exit finds the task settled: it only stops the engine again.
    front_end->Exit();
    EXPECT_EQ(recorder_.Of("dt_error").size(), c.dt_errors);
    // Releasing lets the held run end so no thread outlives the case; in finished cases the latch
    // has no waiter, and WaitRunReturned returns at once.
    held.release.count_down();
    ASSERT_TRUE(front_end->WaitRunReturned());
  }
}

// Two Exits race here, one on the test thread and one from a stop control on another thread. The
// single 103 and single dt_error show the task is settled once, whichever comes first.
TEST_F(InstallWrapper, OverlappingExitsSettleTheTaskOnce) {
  auto [front_end, engine] = Make<TestFrontEnd>();
  front_end->SetExitWaitForTesting(kShortExitWait);
  HeldRun held;
  held.HoldAtFirstStep(*engine);
  front_end->Exec();
  held.entered.wait();

  // One from the entry thread, one as a bus handler's stop.
  std::thread bus([&front_end] { front_end->OnUserInstallCtrl({2, "app.x", "sdk"}); });
  front_end->Exit();
  bus.join();
  EXPECT_EQ(GlobalConfig::Instance().error_code, 103);
  EXPECT_EQ(recorder_.Of("dt_error").size(), 1u);
  EXPECT_TRUE(front_end->TaskDetached());
  held.release.count_down();
  ASSERT_TRUE(front_end->WaitRunReturned());
}

TEST_F(InstallWrapper, DesktopShortcutOncePerUserStartMenuEveryTime) {
  const fs::path desktop = platform::fs::DesktopDir() / "Corvane Pavoli.desktop";
  const fs::path start_menu = platform::fs::StartMenuDir(true) / "Corvane Pavoli.desktop";
  const utils::RegistryMark mark(utils::kDesktopLinkMark);
  struct Case {
    const char* name;
    bool mark_before;
    bool touched;
    int desktop_option;
    int start_menu_option;
    bool desktop_made;
    bool mark_after;
    bool start_menu_made;
    bool launcher = true;
  };
  // The desktop link is made only when its option is on and the mark is unset, and making it or
  // touching the option in the window sets the mark. The start-menu link follows its option every
  // time. Without a launcher, neither link nor mark is made.
  const Case cases[] = {
      {"first time", false, false, 1, 1, true, true, true},
      {"mark set: never again", true, false, 1, 0, false, true, false},
      {"unticked in the window sets the mark", false, true, 0, 1, false, true, true},
      {"option off, untouched", false, false, 0, 0, false, false, false},
      {"touched but left on", false, true, 1, 0, true, true, false},
      {"launcher not installed: no shortcut, no mark", false, false, 1, 1, false, false, false, false},
  };
  const std::wstring mark_key = ClientPaths::Instance().client_key() + L"\\Mark";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(desktop);
    fs::remove(start_menu);
    // Deleting the whole Mark key clears the mark before each case; the same call after the loop
    // removes it for later tests.
    utils::RegDeleteTree(HKEY_CURRENT_USER, mark_key);
    if (c.mark_before) mark.Set();
    SetLauncherInstalled(c.launcher);
    GlobalConfig& config = GlobalConfig::Instance();
    config.desktop_link_touched = c.touched;
    config.create_desktop_link = c.desktop_option;
    config.create_start_menu_link = c.start_menu_option;
    CreateShortcutsAfterInstall();
    EXPECT_EQ(fs::exists(desktop), c.desktop_made);
    EXPECT_EQ(mark.IsSet(), c.mark_after);
    EXPECT_EQ(fs::exists(start_menu), c.start_menu_made);
  }
  utils::RegDeleteTree(HKEY_CURRENT_USER, mark_key);
}

// The silent front-end ---------------------------------------------------------------------

class InstallSilent : public InstallWrapper {};

// Flattens events to their codes and appends the state of common_action events, e.g.
// "common_action:start", so a whole sequence compares in one expectation.
std::vector<std::string> Codes(const std::vector<testsupport::Event>& events) {
  std::vector<std::string> codes;
  for (const auto& event : events) {
    codes.push_back(event.code == "common_action" ? "common_action:" + event.params.at("state") : event.code);
  }
  return codes;
}

TEST_F(InstallSilent, RunsToTheEndReportsAndMakesShortcuts) {
  struct Case {
    const char* name;
    int install_action;
    std::optional<FakeEngine::Failure> failure;
    int32_t exit_code;
    std::vector<std::string> events;
    bool launcher;
    bool shortcut;
  };
  // With a failure, error code 2 and a dt_error replace the complete event. Shortcuts follow the
  // launcher's presence, not the run's result, and download-only makes none.
  const Case cases[] = {
      {"success", kDownloadAndInstall, std::nullopt, 0, {"common_action:start", "common_action:complete"}, true, true},
      {"failure, launcher of an earlier install there: error reported, shortcuts still made",
       kDownloadAndInstall,
       FakeEngine::Failure{1, 2, "download fail"},
       2,
       {"common_action:start", "dt_error"},
       true,
       true},
      {"failed first install: no launcher, no shortcuts",
       kDownloadAndInstall,
       FakeEngine::Failure{1, 2, "download fail"},
       2,
       {"common_action:start", "dt_error"},
       false,
       false},
      {"download only: no shortcuts", kDownloadOnly, std::nullopt, 0,
       {"common_action:start", "common_action:complete"}, true, false},
  };
  const fs::path start_menu = platform::fs::StartMenuDir(true) / "Corvane Pavoli.desktop";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConfig();
    recorder_.Clear();
    fs::remove(start_menu);
    SetLauncherInstalled(c.launcher);
    GlobalConfig::Instance().install_action = c.install_action;
    GlobalConfig::Instance().create_start_menu_link = 1;
    auto [front_end, engine] = Make<::InstallSilent>();
    engine->failure = c.failure;
    // The silent front-end's Exec returns only after the run ends, so results are checked at once
    // and the task is never detached.
    front_end->Exec();
    EXPECT_EQ(GlobalConfig::Instance().error_code, c.exit_code);
    EXPECT_EQ(Codes(recorder_.events()), c.events);
    EXPECT_EQ(fs::exists(start_menu), c.shortcut);
    EXPECT_FALSE(front_end->TaskDetached());
    // Only failure cases recorded a dt_error, so errors[0] is read only for them.
    if (!c.failure) continue;
    const auto errors = recorder_.Of("dt_error");
    EXPECT_EQ(errors[0].params.at("error_code"), "2");
    EXPECT_EQ(errors[0].params.at("page_id"), "popup_install");
  }
}

TEST_F(InstallSilent, AStopFromTheBusEndsTheRunAsStopped) {
  auto [front_end, engine] = Make<::InstallSilent>();
  // After the first download report the run pauses, as a user's pause would, and waits there.
  std::latch paused{1};
  // At step 2 the engine pauses itself and signals the bus thread, which then sends the stop. The
  // run must stop from the paused state, ending at kRemoved with code 102.
  engine->before_step = [&, e = engine.get()](size_t step) {
    if (step != 2) return;
    e->Pause();
    paused.count_down();
  };
  // fe holds its own copy of the shared pointer, keeping the front-end alive while the thread
  // runs.
  std::thread bus([&, fe = front_end] {
    paused.wait();
    fe->OnUserInstallCtrl({2, "app.x", "sdk"});
  });
  front_end->Exec();
  bus.join();
  EXPECT_EQ(GlobalConfig::Instance().error_code, 102);
  EXPECT_EQ(engine->stage(), kRemoved);
  EXPECT_EQ(Codes(recorder_.events()), (std::vector<std::string>{"common_action:start", "dt_error"}));
  EXPECT_FALSE(front_end->TaskDetached());
}

// The held run cannot obey the stop, so Exec returns after the short exit wait, leaving code 103
// and a detached task.
TEST_F(InstallSilent, AStopGivenUpOnStillEndsExec) {
  auto [front_end, engine] = Make<::InstallSilent>();
  front_end->SetExitWaitForTesting(kShortExitWait);
  HeldRun held;
  held.HoldAtFirstStep(*engine);
  std::thread bus([&, fe = front_end] {
    held.entered.wait();
    fe->OnUserInstallCtrl({2, "app.x", "sdk"});
  });
  front_end->Exec();  // returns although the run never reaches a final stage
  bus.join();
  EXPECT_EQ(GlobalConfig::Instance().error_code, 103);
  EXPECT_EQ(Codes(recorder_.events()), (std::vector<std::string>{"common_action:start", "dt_error"}));
  EXPECT_TRUE(front_end->TaskDetached());
  // The front-end may go first; the late run keeps its engine and ends as stopped.
  front_end.reset();
  held.release.count_down();
  // The released run gets kBound to reach its final stage; without an end the engine would still
  // be running here.
  EXPECT_TRUE(engine->WaitFinished(kBound));
  EXPECT_EQ(engine->stage(), kRemoved);
}

TEST_F(InstallSilent, ARunThatThrowsStillEndsExec) {
  auto [front_end, engine] = Make<::InstallSilent>();
  // Every step throws. Exec must still return, with code 5 and only the start report.
  engine->before_step = [](size_t) { throw std::runtime_error("broken engine"); };
  front_end->Exec();
  EXPECT_EQ(GlobalConfig::Instance().error_code, 5);  // a failure, never a success
  EXPECT_EQ(Codes(recorder_.events()), (std::vector<std::string>{"common_action:start"}));
  EXPECT_FALSE(front_end->TaskDetached());
}

}  // namespace
}  // namespace wrappertest
