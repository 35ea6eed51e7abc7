// The app pull-up after the install in the normal install window, on the headless backend: the
// store client (a held recorder copy where the client's store belongs) is started at stage 8,
// the app's states come over the real bus from a second process, and the store watch looks for
// the store's process when the test lets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ipc/ipc_manager.h"
#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/tool/store_programs.h"
#include "src/wrapper/install_window.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/files.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "utils/client_paths.h"
#include "utils/elevation.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;
using testsupport::DuiDriver;

constexpr char kApp[] = "com.pavoli.game";

using Argv = std::vector<std::string>;
constexpr char kAppName[] = "Pavoli游戏";

std::string Downloading(const std::string& percent, const std::string& name) {
  return percent + "% 正在下载" + name + "，请稍后...";
}

// The install window that also counts the app states handed to it, so that a test knows when a
// state sent over the bus has been posted to the window.
class CountingWindow : public InstallWindow {
 public:
  void OnAppStatus(const InstallerAppInstallState& state) override {
    InstallWindow::OnAppStatus(state);
    std::lock_guard lock(mutex_);
    ++posted_;
    changed_.notify_all();
  }

  bool WaitPosted(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return posted_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t posted_ = 0;
};

// A client on its way in (the in-progress mark stands, so the window installs) whose store
// client is a recorder copy that runs until the test lets it end; an app to pull up with
// install priority 1.
class AppPullUp : public WindowTest {
 protected:
  ~AppPullUp() override { EndStores(); }

  void SetUp() override {
    WindowTest::SetUp();
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                      utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
    ASSERT_TRUE(paths.WriteInProgressMark());
    store_ = utils::WideToUtf8(StoreProgramPath());
    fs::create_directories(store_.parent_path());
    fs::copy_file(testsupport::RecorderProgram(), store_, fs::copy_options::overwrite_existing);
    ResetClientInstalledForTesting();
    ConfigureAppPullUp(kApp, kAppName, 1);
  }

  void TearDown() override {
    WindowTest::TearDown();
    ASSERT_TRUE(ClientPaths::Instance().RemoveInProgressMark());
  }

  std::shared_ptr<CountingWindow> MakePullUpWindow() { return MakeWindow<CountingWindow>(); }

  // Consent, install, and the engine's stages up to the end; the window is left at stage 8.
  void InstallToTheEnd(InstallWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "install_btn"));
    for (int stage : {kBeginInstall, kInstalling, kInstalled, kFinish}) Tell(w, Stage(stage));
  }

  // Lets every store copy started so far end and waits until each has.
  void EndStores() { EndHeldStores(held_); }

  // The command lines the store copies were started with, once they have all ended (each
  // records itself when it runs, so the order of the records is not the order of the starts).
  std::multiset<Argv> StoreArgv() {
    EndStores();
    std::multiset<Argv> argv;
    for (const testsupport::RecorderRun& run : testsupport::ReadRecorderRuns(runs_)) argv.insert(run.argv);
    return argv;
  }

  Argv Started(const std::string& command) const {
    return {store_.string(), "--from", "1002", "--pseudo-protocol", command, "--silent", ""};
  }

  fs::path store_;
  fs::path runs_ = testsupport::MakeTestDir("pullup_store") / "runs.jsonl";
  testsupport::ScopedVariable record_{"ZV_RECORDER_OUT", runs_.string()};
  testsupport::ScopedVariable hold_store_{"ZV_RECORDER_HOLD", "1"};
  HeldStdin held_;
};

const std::string kInstallAndNotice =
    std::string("zerivivo://app/installAndNoticeDownloader?zuq_downloader_channel_id=2000&pkgname=") + kApp +
    "&game_type=0&apk_channel=&silent=1";

std::string AutoAdaptive(bool silent) {
  return std::string("zerivivo://app/callAppAutoAdaptiveEnv?zuq_downloader_channel_id=2000&pkgname=") + kApp +
         "&game_type=0&extra_info=&report_info=&silent=" + (silent ? "1" : "0") + "&app_pullup_type=0";
}

// Stage 8 hands the app to the store and stays on the installing card, the engine's part of
// the bar filled and the close button back; the store's states of the app then move the bar
// (over the real bus from a second process) while those of another app change nothing, and its
// completion completes the window, which starts the store once more for the app.
TEST_F(AppPullUp, TheStoreFollowsTheEngineAndItsStatesMoveTheWindow) {
  // The bus handlers belong to the process's first front-end: this window (ctest runs each case
  // in a process of its own).
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  bus.Init(ipc::ClientType::kInstaller);
  testsupport::BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10001"), "ok");
  const std::string space = utils::IsProcessElevated() ? "global" : "local";

  struct Row {
    std::string state;
    std::string progress;
    bool engine;
    int32_t app_type;
    std::string text;  // the label afterwards
    int bar;           // the bar afterwards
    std::string app_id = kApp;
  };
  const std::string engine = "虚拟化组件";
  const std::vector<Row> rows = {
      {"app_downloading", "0.5", false, 0, Downloading("59.00", kAppName), 59},
      {"app_downloading", "0.9", false, 0, Downloading("59.00", kAppName), 59, "any.other.app"},
      {"app_install_complete", "1", false, 0, Downloading("59.00", kAppName), 59, "any.other.app"},
      {"app_download_error", "", false, 0, Downloading("59.00", kAppName), 59, "any.other.app"},
      {"app_download_pause", "", false, 0, Downloading("59.00", kAppName), 59, "any.other.app"},
      {"app_downloading", "0", false, 0, Downloading("18.00", kAppName), 18},
      {"app_downloading", "1", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "abc", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "nan", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "1e400", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "0.5x", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "-1", false, 0, Downloading("18.00", kAppName), 18},
      {"app_downloading", "250", false, 0, Downloading("100.00", kAppName), 100},
      {"app_downloading", "0.5", true, 0, Downloading("59.00", engine), 59},
      {"app_download_complete", "", false, 0, Downloading("100.00", kAppName), 59},
      {"app_download_complete", "", true, 1, "正在启动虚拟化组件，请稍后...", 59},
      {"app_install_start", "", false, 0, "正在安装Pavoli游戏，请稍后...", 59},
      {"app_installing", "", true, 0, "正在安装虚拟化组件，请稍后...", 59},
      {"app_unknown_state", "0.9", false, 0, "正在安装虚拟化组件，请稍后...", 59},
  };
  const auto window = MakePullUpWindow();
  AsUser([&](InstallWindow& w) {
    InstallToTheEnd(w);
    EXPECT_TRUE(w.watching_store());
    EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
    EXPECT_TRUE(driver_.Visible(w, "installing_card"));
    EXPECT_TRUE(driver_.Visible(w, "close_btn")) << "the close button is back";
    EXPECT_EQ(w.FindControl<dui::Progress>("installing_progress")->value(), 18);
    EXPECT_EQ(gate_->Look(), std::vector<bool>{true}) << "the store runs";

    size_t sent = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.state + " " + row.progress + (row.engine ? " engine" : ""));
      GlobalConfig::Instance().app_type = row.app_type;
      const nlohmann::json data = {{"app_id", row.app_id},
                                   {"state", row.state},
                                   {"progress", row.progress},
                                   {"is_installing_engine", row.engine}};
      ASSERT_EQ(peer.Ask("bus-send 10008 50001 0 " + space + " " + data.dump()), "true");
      ASSERT_TRUE(window->WaitPosted(++sent));
      driver_.RunUntilIdle();
      EXPECT_EQ(driver_.Text(w, "installing_precent_label"), row.text);
      EXPECT_EQ(w.FindControl<dui::Progress>("installing_progress")->value(), row.bar);
      EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
      EXPECT_EQ(loop_.FindWindowByClass(kMessageBoxClass), nullptr) << "no quit box";
      DuiDriver::ExpectTextsFit(w);
    }
    GlobalConfig::Instance().app_type = 0;
    w.OnAppStatus({kApp, "app_install_complete", "", false});
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive()) << "the completion closed the window";
  EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
  EXPECT_EQ(GlobalConfig::Instance().install_priority, 1);
  EXPECT_EQ(StoreArgv(), (std::multiset<Argv>{Started(kInstallAndNotice), Started(AutoAdaptive(true))}));
  EXPECT_EQ(peer.Ask("bus-stop"), "ok");
  peer.Finish();
  bus.Stop();
  bus.ResetReceiver(nullptr);
}

// The store's final states: a failure clears the install priority before the completion, so
// the store is then started without "silent"; a success keeps it.
TEST_F(AppPullUp, FinalStatesCompleteTheWindow) {
  struct Row {
    std::string state;
    int32_t priority;  // afterwards
  };
  const Row rows[] = {{"app_download_error", 0}, {"app_install_error", 0}, {"app_install_complete", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    GlobalConfig::Instance().install_priority = 1;
    const auto window = MakePullUpWindow();
    AsUser([&](InstallWindow& w) {
      InstallToTheEnd(w);
      w.OnAppStatus({kApp, row.state, "", false});
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
    EXPECT_EQ(GlobalConfig::Instance().install_priority, row.priority);
  }
  EXPECT_EQ(StoreArgv(), (std::multiset<Argv>{Started(kInstallAndNotice), Started(AutoAdaptive(false)),
                                               Started(kInstallAndNotice), Started(AutoAdaptive(false)),
                                               Started(kInstallAndNotice), Started(AutoAdaptive(true))}));
}

// A pause, a removal or the store's exit asks to close: the quit box asks, naming the app while
// the install priority is set; "取消" keeps the window following the app.
TEST_F(AppPullUp, APauseARemovalOrTheStoresExitAskToQuit) {
  const auto window = MakePullUpWindow();
  AsUser([&](InstallWindow& w) { InstallToTheEnd(w); });
  for (const char* state : {"app_download_pause", "app_download_removed", "zerivivo_store_exit"}) {
    AsUser([&, state](InstallWindow& w) { w.OnAppStatus({kApp, state, "", false}); });
    AsUserInBox(kMessageBoxClass, [&, state](dui::Window& box) {
      SCOPED_TRACE(state);
      EXPECT_EQ(driver_.Text(box, "title_label"), "退出安装");
      EXPECT_EQ(driver_.Text(box, "content_label"), "确定要退出安装Pavoli游戏程序吗？");
      EXPECT_TRUE(driver_.Click(box, "cancel_btn"));
    });
    AsUser([&](InstallWindow& w) {
      EXPECT_TRUE(w.IsAlive());
      EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
    });
  }
  AsUser([&](InstallWindow& w) { w.OnAppStatus({kApp, "zerivivo_store_exit", "", false}); });
  AsUserInBox(kMessageBoxClass, [&](dui::Window& box) { EXPECT_TRUE(driver_.Click(box, "confirm_btn")); });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(window->CurrentCard().card_id, "installing_card") << "quit, not completed";
  EXPECT_EQ(StoreArgv(), std::multiset<Argv>{Started(kInstallAndNotice)});
}

// The store watch looks while the store runs; once the held store copy has ended, the next look
// completes the window without the install priority, and no look follows.
TEST_F(AppPullUp, TheStoresEndCompletesTheWindowAtTheNextLook) {
  GlobalConfig::Instance().pullup_type = 0;  // the completion starts no further store
  const auto window = MakePullUpWindow();
  AsUser([&](InstallWindow& w) {
    InstallToTheEnd(w);
    EXPECT_EQ(gate_->Look(), (std::vector<bool>{true}));
    EXPECT_EQ(gate_->Look(), (std::vector<bool>{true, true}));
    driver_.RunUntilIdle();
    EXPECT_EQ(w.CurrentCard().card_id, "installing_card");
    EndStores();
    EXPECT_EQ(gate_->Look(), (std::vector<bool>{true, true, false}));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
  EXPECT_EQ(GlobalConfig::Instance().install_priority, 0);
  EXPECT_EQ(gate_->answers().size(), 3u) << "the watch has ended";
  EXPECT_EQ(StoreArgv(), std::multiset<Argv>{Started(kInstallAndNotice)});
}

// Without install priority 1, without an app to pull up, or with an app id that may not reach a
// command line, stage 8 completes at once: no watch, and only the completion's start, which
// names the app only when it is pulled up.
TEST_F(AppPullUp, WithoutAPullUpStageEightCompletesAtOnce) {
  testsupport::LogCapture log("no_pullup");
  const std::string window_active = "zerivivo://client/windowActive?zuq_downloader_channel_id=2000&report_info=&silent=0";
  struct Row {
    std::string app_id;
    int32_t priority;
    int32_t app_pullup_type;
    std::string started;  // the completion's command
  };
  const std::vector<Row> rows = {
      {kApp, 0, 0, AutoAdaptive(false)},
      {kApp, 1, 2, window_active},
      {"", 1, 0, window_active},
      {"..", 1, 0, window_active},
      {"a/b", 1, 0, window_active},
      {"x&silent=0", 1, 0, window_active},
      {std::string(200, 'a'), 1, 0, window_active},
  };
  std::multiset<Argv> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.app_id + " priority " + std::to_string(row.priority));
    GlobalConfig& config = GlobalConfig::Instance();
    config.app_id = row.app_id;
    config.install_priority = row.priority;
    config.app_pullup_type = row.app_pullup_type;
    const auto window = MakePullUpWindow();
    AsUser([&](InstallWindow& w) { InstallToTheEnd(w); });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
    EXPECT_FALSE(window->watching_store());
    EXPECT_EQ(window->CurrentCard().card_id, "install_complete_card");
    expected.insert(Started(row.started));
  }
  EXPECT_TRUE(gate_->answers().empty());
  EXPECT_EQ(StoreArgv(), expected);
  const std::string text = log.Text();
  for (const char* refused : {"..", "a/b", "x&silent=0"}) {
    EXPECT_NE(text.find(std::string("app id refused, no app pull-up: ") + refused + "\n"), std::string::npos) << refused;
  }
}

// The start card shows the app to be pulled up, unless the SDK started the installer or there
// is no app to pull up; the quit text names the app only while the install priority is set.
TEST_F(AppPullUp, TheLookAndTheQuitText) {
  struct Row {
    std::string name;
    std::string app_id;
    std::string source_trace;
    int32_t priority;
    bool app_look;
    std::string quit_name;
  };
  const Row rows[] = {
      {"app, priority 1", kApp, "", 1, true, kAppName},
      {"app, priority 0", kApp, "", 0, true, "BriselPavoli"},
      {"started by the SDK", kApp, "ZiravIzi", 1, false, kAppName},
      {"an app id that is refused", "a/b", "", 1, false, kAppName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GlobalConfig& config = GlobalConfig::Instance();
    config.app_id = row.app_id;
    config.source_trace = row.source_trace;
    config.install_priority = row.priority;
    const auto window = MakePullUpWindow();
    AsUser([&](InstallWindow& w) {
      EXPECT_EQ(driver_.Visible(w, "app_logo_card"), row.app_look);
      EXPECT_EQ(driver_.Visible(w, "main_logo_card"), !row.app_look);
      const std::string pictures = row.app_look ? "img/main_app_btn_" : "img/main_btn_";
      auto* install = w.FindControl<dui::Button>("install_btn");
      const auto expect_button = [&](const std::string& normal, const std::string& hot) {
        EXPECT_EQ(install->normal_image().path, pictures + normal);
        EXPECT_EQ(install->hot_image().path, pictures + hot);
        EXPECT_EQ(install->pushed_image().path, pictures + hot);
        EXPECT_EQ(install->text_padding().left, row.app_look ? 25 : 0);
      };
      expect_button("disable.png", "disable.png");
      if (row.app_look) {
        EXPECT_EQ(driver_.Text(w, "app_install_name_label"), kAppName);
        EXPECT_EQ(driver_.Text(w, "app_install_tips_label"), std::string("安装BriselPavoli，在电脑端使用") + kAppName);
      }
      ASSERT_TRUE(driver_.Click(w, "authorize_option"));
      expect_button("normal.png", "hover.png");
      EXPECT_GE(DuiDriver::ExpectSharpPicturesAndKnownGlyphs(w), 10);
      DuiDriver::ExpectTextsFit(w);
      EXPECT_TRUE(driver_.Click(w, "close_btn"));
    });
    AsUserInBox(kMessageBoxClass, [&](dui::Window& box) {
      EXPECT_EQ(driver_.Text(box, "content_label"), "确定要退出安装" + row.quit_name + "程序吗？");
      EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
    });
    window->Exec();
    EXPECT_FALSE(window->IsAlive());
  }
}

}  // namespace
}  // namespace windowtest
