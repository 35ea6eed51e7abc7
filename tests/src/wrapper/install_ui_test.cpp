// The window base through the normal install window on the headless backend: the consent box
// and the links, and the close rules: the quit box during the download, closes ignored during
// the install stage until stage 7 or the safety timer, no box after Exit, the install stage
// beginning or a stop arriving while the quit box is open, and a stop from a bus thread in the
// install stage.
#include "src/wrapper/install_ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/option.h"
#include "src/global_config/global_config.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using testsupport::DuiDriver;

bool MessageBoxOpen(dui::MessageLoop& loop) { return loop.FindWindowByClass(kMessageBoxClass) != nullptr; }

class InstallUiConsent : public WindowTest {};

// Each click flips the consent: stored, the install button enabled with its normal pictures (or
// disabled with the disabled ones) and reported; the app pull-up look has the app's button.
TEST_F(InstallUiConsent, EachClickFlipsTheButtonAndIsReported) {
  for (bool app : {false, true}) {
    SCOPED_TRACE(app ? "app pull-up look" : "product look");
    events_.Clear();
    GlobalConfig::Instance().authorize_option = false;
    GlobalConfig::Instance().app_id = app ? std::string("com.pavoli.game") : std::string();
    const std::string pictures = app ? "img/main_app_btn_" : "img/main_btn_";
    const auto window = MakeWindow();
    AsUser([&](InstallWindow& w) {
      auto& button = *w.FindControl<dui::Button>("install_btn");
      const auto expect_button = [&](bool enabled) {
        EXPECT_EQ(button.enabled(), enabled);
        EXPECT_EQ(w.FindControl<dui::Option>("authorize_option")->selected(), enabled);
        EXPECT_EQ(GlobalConfig::Instance().authorize_option, enabled);
        EXPECT_EQ(button.normal_image().path, pictures + (enabled ? "normal.png" : "disable.png"));
        EXPECT_EQ(button.hot_image().path, pictures + (enabled ? "hover.png" : "disable.png"));
        EXPECT_EQ(button.pushed_image().path, pictures + (enabled ? "hover.png" : "disable.png"));
        EXPECT_EQ(button.text_colour(), enabled ? 0xffffffffu : 0xffa9a9a9u);
      };
      expect_button(false);
      for (bool ticked : {true, false, true}) {
        ASSERT_TRUE(driver_.Click(w, "authorize_option"));
        expect_button(ticked);
      }
      ASSERT_TRUE(driver_.Click(w, "install_btn"));
      w.OnInstallStatus(Stage(kFinish));
    });
    window->Exec();
    std::vector<std::string> setups;
    for (const SentEvent& click : Sent({"dt_clck"})) {
      if (click.element_id == "authorize_option") {
        EXPECT_EQ(click.card_id, "install_start_card");
        setups.push_back(click.keys.at("setup"));
      }
    }
    EXPECT_EQ(setups, (std::vector<std::string>{"enable", "disable", "enable"}));
  }
}

class InstallUiLinks : public WindowTest {};

// The two links open their https pages through xdg-open (a recorder first in PATH) with the
// link as its one argument, each click reported as "terms_label".
TEST_F(InstallUiLinks, OpenTheirPagesThroughXdgOpen) {
  const fs::path bin = testsupport::MakeTestDir("bin");
  fs::create_symlink(testsupport::RecorderProgram(), bin / "xdg-open");
  const fs::path runs_file = testsupport::MakeTestDir("links") / "runs.jsonl";
  const testsupport::ScopedVariable record("ZV_RECORDER_OUT", runs_file.string());
  const char* path = std::getenv("PATH");
  const testsupport::ScopedVariable search("PATH", bin.string() + ":" + (path != nullptr ? path : ""));

  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "agreement_label"));
    ASSERT_TRUE(driver_.Click(w, "policy_label"));
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();

  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::vector<testsupport::RecorderRun> runs = testsupport::ReadRecorderRuns(runs_file);
  while (runs.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs = testsupport::ReadRecorderRuns(runs_file);
  }
  std::multiset<std::vector<std::string>> opened;
  for (const testsupport::RecorderRun& run : runs) opened.insert(run.argv);
  EXPECT_EQ(opened, (std::multiset<std::vector<std::string>>{{"xdg-open", ZV_USER_AGREEMENT_URL},
                                                             {"xdg-open", ZV_PRIVACY_POLICY_URL}}));
  size_t terms = 0;
  for (const SentEvent& click : Sent({"dt_clck"})) {
    if (click.element_id != "terms_label") continue;
    ++terms;
    EXPECT_EQ(click.card_id, "install_start_card");
  }
  EXPECT_EQ(terms, 2u);
}

class InstallUiClose : public WindowTest {};

// During the download a close asks first: "取消" keeps the window, "退出" stops the install
// (102). The quit text names the display name because the install priority is set.
TEST_F(InstallUiClose, DuringTheDownloadTheQuitBoxDecides) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_priority = 1;
  config.display_name = std::string("Pavoli游戏");
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 1);
  engine->Pause();  // the run waits at its first step until it is stopped
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    EXPECT_EQ(driver_.Text(box, "title_label"), "退出安装");
    EXPECT_EQ(driver_.Text(box, "content_label"), "确定要退出安装Pavoli游戏程序吗？");
    EXPECT_EQ(driver_.Text(box, "confirm_btn"), "退出");
    EXPECT_EQ(driver_.Text(box, "cancel_btn"), "取消");
    EXPECT_TRUE(driver_.Click(box, "cancel_btn"));
  });
  AsUser([&](InstallWindow& w) {
    EXPECT_EQ(w.show_state(), dui::ShowState::kNormal) << "cancel keeps the window";
    EXPECT_EQ(engine->stop_calls.load(), 0);
    DuiDriver::Native(w).CloseRequest();  // the window manager's close asks the same
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();

  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(engine->stop_calls.load(), 1);
  EXPECT_EQ(GlobalConfig::Instance().error_code, kStoppedByUser);
  std::vector<SentEvent> closes;
  for (const SentEvent& click : Sent({"dt_clck"})) {
    if (click.element_id == "close_btn" && click.card_id == "installing_card") closes.push_back(click);
  }
  EXPECT_EQ(closes.size(), 2u) << "each close that asked is reported";
}

// From the begin-install stage the close button is hidden and every close ignored (no box)
// until stage 7; then a close asks again. Statuses posted after the window closed are freed.
TEST_F(InstallUiClose, DuringTheInstallStageClosesAreIgnoredUntilStageSeven) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    Tell(w, Stage(kBeginInstall));
    EXPECT_FALSE(driver_.Visible(w, "close_btn"));
    EXPECT_FALSE(w.FindControl<dui::Button>("close_btn")->enabled());
    EXPECT_FALSE(driver_.Click(w, "close_btn"));
    DuiDriver::Native(w).CloseRequest();
    driver_.RunUntilIdle();
    EXPECT_FALSE(MessageBoxOpen(loop_));
    Tell(w, Stage(kInstalling));
    w.Close(1);
    driver_.RunUntilIdle();
    EXPECT_TRUE(w.IsAlive());
    EXPECT_FALSE(MessageBoxOpen(loop_));
    Tell(w, Stage(kInstalled));
    EXPECT_TRUE(driver_.Visible(w, "close_btn"));
    EXPECT_TRUE(w.IsAlive()) << "the ignored closes were not kept";
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());

  const std::string label = window->FindControl<dui::Label>("installing_precent_label")->text();
  window->OnInstallStatus(Progress(42));
  window->OnAppStatus(InstallerAppInstallState{});
  driver_.RunUntilIdle();
  EXPECT_EQ(window->FindControl<dui::Label>("installing_precent_label")->text(), label);
}

// The safety timer gives the close button back after 20 s per component of the run.
TEST_F(InstallUiClose, TheSafetyTimerEndsTheInstallStageRuleAfterTwentySecondsPerComponent) {
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 3);
  engine->Pause();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    Tell(w, Stage(kBeginInstall));
    driver_.AdvanceClock(std::chrono::milliseconds(59999));
    EXPECT_FALSE(driver_.Visible(w, "close_btn"));
    DuiDriver::Native(w).CloseRequest();
    driver_.RunUntilIdle();
    EXPECT_FALSE(MessageBoxOpen(loop_));
    driver_.AdvanceClock(std::chrono::milliseconds(1));
    EXPECT_TRUE(driver_.Visible(w, "close_btn"));
    EXPECT_TRUE(w.FindControl<dui::Button>("close_btn")->enabled());
    Tell(w, Stage(kBeginInstall));  // armed once only
    driver_.AdvanceClock(std::chrono::milliseconds(120000));
    EXPECT_FALSE(driver_.Visible(w, "close_btn"));
    Tell(w, Stage(kInstalled));
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(GlobalConfig::Instance().error_code, kStoppedByUser);
}

// After Exit the window closes without asking.
TEST_F(InstallUiClose, AfterExitNoBox) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    w.Exit();
    EXPECT_EQ(w.show_state(), dui::ShowState::kHidden);
    driver_.RunUntilIdle();
    EXPECT_FALSE(MessageBoxOpen(loop_));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(Sent({"dt_clck"}).empty()) << "no close was asked about";
}

// The install stage begins while the quit box is open: "退出" then quits nothing, as a stop
// would cut off unpacking and setup programs.
TEST_F(InstallUiClose, TheInstallStageBeginningUnderTheQuitBoxKeepsTheWindow) {
  const auto window = MakeWindow();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    auto* w = dynamic_cast<InstallWindow*>(loop_.FindWindowByClass("zerivivo_install"));
    ASSERT_NE(w, nullptr);
    Tell(*w, Stage(kBeginInstall));
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
  });
  AsUser([&](InstallWindow& w) {
    EXPECT_TRUE(w.IsAlive());
    EXPECT_EQ(w.show_state(), dui::ShowState::kNormal);
    EXPECT_FALSE(driver_.Visible(w, "close_btn"));
    Tell(w, Stage(kInstalled));
    w.OnInstallStatus(Stage(kFinish));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card") << "the install went on to its end";
}

// A stop from a bus thread arrives while the quit box's "退出" is on its way: the window closes,
// and the run is stopped and its card reported hidden once, by the stop.
TEST_F(InstallUiClose, AStopWhileTheQuitBoxAnswersExitsOnce) {
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 1);
  engine->Pause();
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    events_.Clear();
    ASSERT_TRUE(driver_.Click(w, "close_btn"));
  });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
    const GlobalConfig& config = GlobalConfig::Instance();
    std::thread([&] { window->OnUserInstallCtrl(InstallCtrl{kStop, config.app_id, config.sdk_product}); }).join();
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(engine->stop_calls.load(), 1);
  EXPECT_EQ(GlobalConfig::Instance().error_code, kStoppedByUser);
  size_t hidden = 0;
  for (const SentEvent& end : Sent({"dt_imp_end"})) hidden += end.card_id == "installing_card" ? 1 : 0;
  EXPECT_EQ(hidden, 4u) << "one report of the installing card's four elements";
}

// A stop from a bus thread while setup programs run: the engine cannot stop, so Exit gives up on
// it after its wait (103) and posts the close, which is held while installing; the run's
// failure (stage 100) brings it back and the window closes, so Exec returns.
TEST_F(InstallUiClose, AStopFromABusThreadInTheInstallStageClosesAtTheRunsEnd) {
  const auto window = MakeWindow();
  const auto engine = AttachEngine(window, 1);
  window->SetExitWaitForTesting(std::chrono::milliseconds(200));
  constexpr size_t kSetupStep = 5;  // the install of the one component
  engine->failure = testsupport::FakeEngine::Failure{kSetupStep, kSetupFailed, "setup fail"};
  std::latch entered(1);
  std::latch release(1);
  engine->before_step = [&](size_t step) {
    if (step != kSetupStep) return;
    entered.count_down();
    release.wait();
  };
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
  });
  AsUser([&](InstallWindow& w) {
    entered.wait();
    driver_.RunUntilIdle();
    EXPECT_FALSE(driver_.Visible(w, "close_btn")) << "in the install stage";
    const GlobalConfig& config = GlobalConfig::Instance();
    std::thread([&] { w.OnUserInstallCtrl(InstallCtrl{kStop, config.app_id, config.sdk_product}); }).join();
    EXPECT_TRUE(w.TaskDetached());
    EXPECT_EQ(config.error_code, kExitTimedOut);
    driver_.RunUntilIdle();
    EXPECT_EQ(w.show_state(), dui::ShowState::kHidden);
    EXPECT_TRUE(w.IsAlive()) << "the close waits for the install stage's end";
    EXPECT_FALSE(MessageBoxOpen(loop_));
    release.count_down();
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(engine->IsFinished());
  EXPECT_EQ(Sent({"dt_error"}).size(), 2u) << "the given-up stop and the run's failure";
}

}  // namespace
}  // namespace windowtest
