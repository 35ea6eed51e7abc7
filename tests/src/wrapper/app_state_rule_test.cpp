// Both install windows take the store client's app states only once they have started the store
// for the app they then follow. Before (on the start card, during the engine's download) any
// state, whatever its app id, is logged and dropped: the card, texts, bar and buttons stay, no
// box opens, the run goes on and nothing is reported. Once the store has been started at the end
// of the engine's run, the states move the window again.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/sdk_window.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace windowtest {
namespace {

constexpr char kApp[] = "com.pavoli.rule";
constexpr char kDropped[] = "app state dropped, no store started for the app yet: ";
// The step of the fake engine's run before which it holds: its download is shown at 50 %.
constexpr size_t kHeldStep = 2;

InstallerAppInstallState App(const std::string& app_id, const std::string& state, const std::string& progress = "",
                             bool engine = false, const std::string& engine_name = "") {
  return {app_id, state, progress, engine, 0, engine_name};
}

// What a user sees of a window, and whether it is still there.
struct Look {
  std::string card;
  std::string label;
  uint32_t colour = 0;
  int bar = 0;
  bool start_card = false;
  bool installing_card = false;
  bool install_enabled = false;
  bool close_shown = false;
  bool alive = false;

  bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << look.card << " \"" << look.label << "\" bar " << look.bar << (look.alive ? "" : " closed");
}

class AppStateRule : public WindowTest {
 protected:
  // A client on its way in (the in-progress mark stands, so the windows install), an app to pull
  // up with install priority 1; the store cannot be started (it is not installed: each start
  // fails and is logged) and the completion starts none.
  void SetUp() override {
    WindowTest::SetUp();
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                      utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
    ASSERT_TRUE(paths.WriteInProgressMark());
    ResetClientInstalledForTesting();
    ConfigureAppPullUp(kApp, "Pavoli", 0);
  }
  void TearDown() override {
    WindowTest::TearDown();
    ASSERT_TRUE(ClientPaths::Instance().RemoveInProgressMark());
  }

  Look LookOf(InstallUI& w) {
    const auto* label = w.FindControl<dui::Label>("installing_precent_label");
    return {w.CurrentCard().card_id,
            label->text(),
            label->text_colour(),
            w.FindControl<dui::Progress>("installing_progress")->value(),
            driver_.Visible(w, "install_start_card"),
            driver_.Visible(w, "installing_card"),
            w.FindControl<dui::Button>(install_button_)->enabled(),
            driver_.Visible(w, "close_btn"),
            w.IsAlive()};
  }

  // Sends each state as the bus would (from a thread of its own) and checks that the window,
  // the run, the configuration and the reports stay as they were.
  void ExpectStatesDropped(InstallUI& w, const testsupport::FakeEngine& engine) {
    const std::vector<InstallerAppInstallState> states = {
        App(kApp, "app_downloading", "0.5"),
        App(kApp, "app_download_complete", "1", false, "DravoApp"),
        App(kApp, "app_install_start"),
        App(kApp, "app_installing", "", true),
        App(kApp, "app_install_complete"),
        App("com.earlier.app", "app_install_complete"),
        App(kApp, "app_download_error"),
        App(kApp, "app_install_error"),
        App(kApp, "app_download_pause"),
        App(kApp, "app_download_removed"),
        App(kApp, "zerivivo_store_exit"),
    };
    const Look before = LookOf(w);
    // The UI's reports (the requests' monitor reports come from threads of their own).
    const std::vector<std::string> ui_events = {"dt_imp", "dt_imp_end", "dt_clck", "dt_error"};
    const size_t reports = Sent(ui_events).size();
    for (const InstallerAppInstallState& state : states) {
      SCOPED_TRACE(state.app_id + " " + state.state);
      std::thread([&] { w.OnAppStatus(state); }).join();
      driver_.RunUntilIdle();
      EXPECT_EQ(LookOf(w), before);
      EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
    }
    EXPECT_EQ(engine.stop_calls.load(), 0);
    EXPECT_FALSE(engine.IsFinished());
    EXPECT_EQ(GlobalConfig::Instance().install_priority, 1);
    EXPECT_FALSE(utils::RegistryMark(utils::kSdkInstallMark).IsSet());
    EXPECT_EQ(Sent(ui_events).size(), reports) << "nothing reported";
    dropped_ += states.size();
  }

  // Both cards of one window before its store start, then its pull-up after the engine's end.
  void ExpectTheRule(const std::shared_ptr<InstallUI>& window, const std::string& class_name,
                     const std::string& app_download, int app_bar) {
    const auto engine = AttachEngine(window, 1);
    std::latch held(1);
    std::latch release(1);
    engine->before_step = [&](size_t step) {
      if (step != kHeldStep) return;
      held.count_down();
      release.wait();
    };
    AsUserOf<InstallUI>(class_name, [&](InstallUI& w) {
      SCOPED_TRACE("the start card");
      ExpectStatesDropped(w, *engine);
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      ASSERT_TRUE(driver_.Click(w, install_button_));
    });
    AsUserOf<InstallUI>(class_name, [&](InstallUI& w) {
      SCOPED_TRACE("the engine's download");
      held.wait();
      driver_.RunUntilIdle();
      EXPECT_NE(LookOf(w).label.find("正在下载Pavoli组件"), std::string::npos) << LookOf(w);
      ExpectStatesDropped(w, *engine);
      release.count_down();
      ASSERT_TRUE(LoopUntil([&] { return w.watching_store(); })) << "the end of the run starts the store";
      EXPECT_TRUE(engine->IsFinished());
      w.OnAppStatus(App(kApp, "app_downloading", "0.5"));
      driver_.RunUntilIdle();
      EXPECT_EQ(LookOf(w).label, app_download);
      EXPECT_EQ(LookOf(w).bar, app_bar);
      w.OnAppStatus(App(kApp, "app_install_complete"));
      driver_.RunUntilIdle();
      EXPECT_FALSE(w.IsAlive()) << "the app's install completes the window";
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(engine->stage(), kFinish);
    EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
  }

  std::string install_button_;
  size_t dropped_ = 0;
};

TEST_F(AppStateRule, TheNormalWindowTakesStatesOnlyOnceItsPullUpHasBegun) {
  testsupport::LogCapture log("rule_normal");
  install_button_ = "install_btn";
  ExpectTheRule(MakeWindow<InstallWindow>(), "zerivivo_install", "59.00% 正在下载Pavoli，请稍后...", 59);
  EXPECT_EQ(Count(log.Text(), kDropped), dropped_);
  EXPECT_EQ(Count(log.Text(), std::string(kDropped) + R"({"app_id":"com.earlier.app","app_type":0,)"), 2u);
}

TEST_F(AppStateRule, TheSdkWindowTakesStatesOnlyOnceItHasStartedTheStore) {
  testsupport::LogCapture log("rule_sdk");
  install_button_ = "confirm_btn";
  GlobalConfig::Instance().install_ui = 1;
  ExpectTheRule(MakeWindow<SdkWindow>(), "zerivivo_install_sdk", "80.00% 正在下载Pavoli，请稍后...", 80);
  EXPECT_EQ(Count(log.Text(), kDropped), dropped_);
}

}  // namespace
}  // namespace windowtest
