// Both install windows take the store client's app states only once they have started the store
// for the app they then follow, and then only those of the configured app. Before (on the start
// card, during the engine's download) any state, whatever its app id, is logged and dropped; after,
// the states of any other app are: the card, texts, bar and buttons stay, no box opens, the run
// goes on and nothing is reported. The configured app's states move the window again once the
// store has been started at the end of the engine's run. A flood of dropped states is logged by
// count, each line bounded.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "utils/peer_text.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace windowtest {
namespace {

constexpr char kApp[] = "com.pavoli.rule";
constexpr char kOtherApp[] = "com.other.app";
constexpr char kDropped[] = "app state dropped, no store started for the app yet: ";
constexpr char kOtherDropped[] = "app state dropped, not the configured app: ";
// The step of the fake engine's run before which it holds: its download is shown at 50 %.
constexpr size_t kHeldStep = 2;

InstallerAppInstallState App(const std::string& app_id, const std::string& state, const std::string& progress = "",
                             bool engine = false, const std::string& engine_name = "") {
  return {app_id, state, progress, engine, 0, engine_name};
}

// Every state the windows know, of one app.
std::vector<InstallerAppInstallState> EveryState(const std::string& app_id) {
  return {
      App(app_id, "app_downloading", "0.5"),
      App(app_id, "app_download_complete", "1", false, "DravoApp"),
      App(app_id, "app_install_start"),
      App(app_id, "app_installing", "", true),
      App(app_id, "app_install_complete"),
      App(app_id, "app_download_error"),
      App(app_id, "app_install_error"),
      App(app_id, "app_download_pause"),
      App(app_id, "app_download_removed"),
      App(app_id, "zerivivo_store_exit"),
  };
}

// The states dropped before the store start: the app's own and an earlier run's.
std::vector<InstallerAppInstallState> EarlyStates() {
  std::vector<InstallerAppInstallState> states = EveryState(kApp);
  states.insert(states.begin() + 5, App("com.earlier.app", "app_install_complete"));
  return states;
}

// The states dropped once the store runs: another app's, with a progress text of a MiB first,
// and app ids that are only near the configured one.
std::vector<InstallerAppInstallState> OtherAppStates() {
  std::vector<InstallerAppInstallState> states = {App(kOtherApp, "app_downloading", std::string(1 << 20, '7'))};
  for (InstallerAppInstallState& state : EveryState(kOtherApp)) states.push_back(std::move(state));
  states.push_back(App("", "app_install_complete"));
  states.push_back(App(std::string(kApp) + ".x", "app_install_complete"));
  states.push_back(App("COM.PAVOLI.RULE", "app_install_complete"));
  return states;
}

// The log lines that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const size_t start = text.rfind('\n', at) + 1;  // npos + 1 is 0
    lines.push_back(text.substr(start, text.find('\n', at) - start));
  }
  return lines;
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
  // the configuration and the reports stay as they were.
  void ExpectStatesDropped(InstallUI& w, const std::vector<InstallerAppInstallState>& states) {
    const Look before = LookOf(w);
    // The UI's reports (the requests' monitor reports come from threads of their own).
    const std::vector<std::string> ui_events = {"dt_imp", "dt_imp_end", "dt_clck", "dt_error"};
    const size_t reports = Sent(ui_events).size();
    const bool marked = utils::RegistryMark(utils::kSdkInstallMark).IsSet();
    for (const InstallerAppInstallState& state : states) {
      SCOPED_TRACE(state.app_id.substr(0, 40) + " " + state.state);
      std::thread([&] { w.OnAppStatus(state); }).join();
      driver_.RunUntilIdle();
      EXPECT_EQ(LookOf(w), before);
      EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr);
    }
    EXPECT_EQ(GlobalConfig::Instance().install_priority, 1);
    EXPECT_EQ(utils::RegistryMark(utils::kSdkInstallMark).IsSet(), marked);
    EXPECT_EQ(Sent(ui_events).size(), reports) << "nothing reported";
  }

  // While the engine runs: its run goes on as well.
  void ExpectEarlyStatesDropped(InstallUI& w, const testsupport::FakeEngine& engine) {
    ExpectStatesDropped(w, EarlyStates());
    EXPECT_EQ(engine.stop_calls.load(), 0);
    EXPECT_FALSE(engine.IsFinished());
    EXPECT_FALSE(utils::RegistryMark(utils::kSdkInstallMark).IsSet());
    dropped_early_ += EarlyStates().size();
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
      ExpectEarlyStatesDropped(w, *engine);
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      ASSERT_TRUE(driver_.Click(w, install_button_));
    });
    AsUserOf<InstallUI>(class_name, [&](InstallUI& w) {
      SCOPED_TRACE("the engine's download");
      held.wait();
      driver_.RunUntilIdle();
      EXPECT_NE(LookOf(w).label.find("正在下载Pavoli组件"), std::string::npos) << LookOf(w);
      ExpectEarlyStatesDropped(w, *engine);
      release.count_down();
      ASSERT_TRUE(LoopUntil([&] { return w.watching_store(); })) << "the end of the run starts the store";
      EXPECT_TRUE(engine->IsFinished());
      {
        SCOPED_TRACE("the store runs");
        ExpectStatesDropped(w, OtherAppStates());
        dropped_other_ += OtherAppStates().size();
      }
      w.OnAppStatus(App(kApp, "app_downloading", "0.5"));
      driver_.RunUntilIdle();
      EXPECT_EQ(LookOf(w).label, app_download);
      EXPECT_EQ(LookOf(w).bar, app_bar);
      ExpectStatesDropped(w, EveryState(kOtherApp));
      dropped_other_ += EveryState(kOtherApp).size();
      w.OnAppStatus(App(kApp, "app_install_complete"));
      driver_.RunUntilIdle();
      EXPECT_FALSE(w.IsAlive()) << "the app's install completes the window";
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(engine->stage(), kFinish);
    EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
  }

  // The dropped states' lines in the log: the first of each kind, each bounded.
  void ExpectDropLines(const std::string& log) {
    const size_t first = utils::PeerLineCount::kFirstLines;
    EXPECT_EQ(LinesWith(log, kDropped).size(), std::min(dropped_early_, first));
    const std::vector<std::string> other = LinesWith(log, kOtherDropped);
    EXPECT_EQ(other.size(), std::min(dropped_other_, first));
    ASSERT_FALSE(other.empty());
    const std::string head =
        R"({"app_id":"com.other.app","app_type":0,"engine_name":"","is_installing_engine":false,"progress":"777)";
    EXPECT_NE(other.front().find(head), std::string::npos) << other.front();
    EXPECT_NE(other.front().find("... (1048"), std::string::npos) << "the size of the MiB";
    for (const std::string& line : LinesWith(log, "app state dropped")) EXPECT_LT(line.size(), 512u) << line;
  }

  std::string install_button_;
  size_t dropped_early_ = 0;
  size_t dropped_other_ = 0;
};

TEST_F(AppStateRule, TheNormalWindowTakesStatesOnlyOnceItsPullUpHasBegun) {
  testsupport::LogCapture log("rule_normal");
  install_button_ = "install_btn";
  ExpectTheRule(MakeWindow<InstallWindow>(), "zerivivo_install", "59.00% 正在下载Pavoli，请稍后...", 59);
  ExpectDropLines(log.Text());
  EXPECT_EQ(Count(log.Text(), std::string(kDropped) + R"({"app_id":"com.earlier.app","app_type":0,)"), 1u);
}

TEST_F(AppStateRule, TheSdkWindowTakesStatesOnlyOnceItHasStartedTheStore) {
  testsupport::LogCapture log("rule_sdk");
  install_button_ = "confirm_btn";
  GlobalConfig::Instance().install_ui = 1;
  ExpectTheRule(MakeWindow<SdkWindow>(), "zerivivo_install_sdk", "80.00% 正在下载Pavoli，请稍后...", 80);
  ExpectDropLines(log.Text());
}

// Another process may send states as fast as the bus carries them: past the first lines, the log
// holds one line per thousand dropped states, which says how many there were, and the window
// goes on following its app.
TEST_F(AppStateRule, AFloodOfDroppedStatesIsLoggedByCount) {
  testsupport::LogCapture log("rule_flood");
  install_button_ = "install_btn";
  const auto window = MakeWindow<InstallWindow>();
  const auto engine = AttachEngine(window, 1);
  constexpr size_t kFlood = 3000;
  AsUser([&](InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, install_button_));
    ASSERT_TRUE(LoopUntil([&] { return w.watching_store(); }));
    std::thread([&] {
      for (size_t i = 0; i < kFlood; ++i) w.OnAppStatus(App(kOtherApp, "app_install_complete", std::string(1000, '9')));
    }).join();
    driver_.RunUntilIdle();
    EXPECT_TRUE(w.IsAlive());
    w.OnAppStatus(App(kApp, "app_install_complete"));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  const std::vector<std::string> lines = LinesWith(log.Text(), kOtherDropped);
  ASSERT_EQ(lines.size(), utils::PeerLineCount::kFirstLines + 3);
  for (const char* count : {"[1000 so far, one in 1000 logged]", "[2000 so far, one in 1000 logged]",
                            "[3000 so far, one in 1000 logged]"}) {
    EXPECT_EQ(Count(log.Text(), count), 1u) << count;
  }
  EXPECT_NE(lines.back().find("... (1"), std::string::npos) << "bounded: " << lines.back();
}

}  // namespace
}  // namespace windowtest
