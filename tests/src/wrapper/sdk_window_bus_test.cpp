// The SDK-mode window fed by the store's app states over the real message bus from a second
// process (zv_bus_peer, or the demo's store): the app's download and install move the bar and
// close the window; app states and a stop control that come after it has closed reach nothing
// but the reports.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ipc/ipc_handler.h"
#include "ipc/ipc_manager.h"
#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "platform/fs/locations.h"
#include "src/global_config/global_config.h"
#include "src/tool/store_programs.h"
#include "src/wrapper/sdk_window.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/elevation.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace windowtest {
namespace {

namespace fs = std::filesystem;

constexpr char kApp[] = "com.pavoli.bus";

// Sends `data` as message `msg_id` to this process's client type.
std::string Send(testsupport::BusPeer& peer, int msg_id, const std::string& data) {
  const std::string space = utils::IsProcessElevated() ? "global" : "local";
  return peer.Ask("bus-send 10008 " + std::to_string(msg_id) + " 0 " + space + " " + data);
}

std::string AppState(const std::string& state, const std::string& progress = "") {
  return std::string(R"({"app_id":")") + kApp + R"(","state":")" + state + R"(","progress":")" + progress +
         R"(","is_installing_engine":false})";
}

class SdkWindowBus : public WindowTest {
 protected:
  // An SDK-mode run that pulls the app up with install priority 1, its bus started as the
  // installer's.
  static ipc::IpcManager& StartSdkRunOnTheBus() {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 1;
    config.install_priority = 1;
    config.app_id = std::string(kApp);
    config.display_name = std::string("Pavoli");
    ipc::IpcManager& bus = ipc::IpcManager::Instance();
    bus.Init(ipc::ClientType::kInstaller);
    return bus;
  }
};

TEST_F(SdkWindowBus, AppStatesFromAnotherProcessAndNothingAfterTheClose) {
  ipc::IpcManager& bus = StartSdkRunOnTheBus();
  // The process's first front-end: its handlers are the ones the bus keeps.
  const auto window = MakeWindow<SdkWindow>();
  AttachEngine(window, 1);
  testsupport::BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10001"), "ok");

  AsUserOf<SdkWindow>("zerivivo_install_sdk", [&](SdkWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "confirm_btn"));
    // The store's states count once the end of the engine's run has started it.
    ASSERT_TRUE(LoopUntil([&] { return w.watching_store(); }));
    auto* label = w.FindControl<dui::Label>("installing_precent_label");
    ASSERT_EQ(Send(peer, 50001, AppState("app_downloading", "0.5")), "true");
    ASSERT_TRUE(LoopUntil([&] { return label->text() == "80.00% 正在下载Pavoli，请稍后..."; })) << label->text();
    EXPECT_EQ(w.FindControl<dui::Progress>("installing_progress")->value(), 80);
    ASSERT_EQ(Send(peer, 50001, AppState("app_install_complete")), "true");
    ASSERT_TRUE(LoopUntil([&] { return !w.IsAlive(); }));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  const std::string shown = window->FindControl<dui::Label>("installing_precent_label")->text();

  // After the close: app states, then a stop for this install, whose only trace is the report of
  // the card hidden once more.
  events_.Clear();
  ASSERT_EQ(Send(peer, 50001, AppState("app_downloading", "0.9")), "true");
  ASSERT_EQ(Send(peer, 50001, AppState("app_download_error")), "true");
  ASSERT_EQ(Send(peer, 50002, std::string(R"({"code":2,"app_id":")") + kApp + R"(","source":""})"), "true");
  ASSERT_TRUE(LoopUntil([&] { return !events_.Of("dt_imp_end").empty(); }));
  EXPECT_TRUE(bus.msg_handlers().WaitIdle(kBound));
  driver_.RunUntilIdle();
  EXPECT_EQ(window->FindControl<dui::Label>("installing_precent_label")->text(), shown);
  EXPECT_EQ(peer.Ask("bus-stop"), "ok");
  peer.Finish();
}

// The demo's store (zvdemo under the store's name) started at the end of the engine's run: its
// reports of the app's install over the bus take the window to its end.
TEST_F(SdkWindowBus, WithTheDemosStoreTheWindowRunsToItsEnd) {
  const ClientPaths& paths = ClientPaths::Instance();
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                    utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
  ASSERT_TRUE(paths.WriteInProgressMark());  // on its way in: the window installs
  const fs::path store = utils::WideToUtf8(StoreProgramPath());
  fs::copy_file(ZVDEMO_PATH, store, fs::copy_options::overwrite_existing);
  ipc::IpcManager& bus = StartSdkRunOnTheBus();
  const auto window = MakeWindow<SdkWindow>();
  AttachEngine(window, 1);

  AsUserOf<SdkWindow>("zerivivo_install_sdk", [&](SdkWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "confirm_btn"));
    ASSERT_TRUE(LoopUntil([&] { return !w.IsAlive(); }));
  });
  window->Exec();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_NE(window->FindControl<dui::Label>("installing_precent_label")->text(), "安装失败，请重新尝试下载");
  const std::vector<SentEvent> hidden = Sent({"dt_imp_end"});
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(hidden.back().card_id, "installing_card");
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);

  // The store has reported its last state; it ends, and each report reached the window's bus.
  for (int pidfd : OwnStores()) {
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
    close(pidfd);
  }
  const std::string states = testsupport::ReadFile(platform::fs::UnderRoot("/var/log/zvdemo/app_states.jsonl"));
  EXPECT_EQ(Count(states, "\"app_id\":\"com.pavoli.bus\""), 9u) << states;
  EXPECT_EQ(Count(states, "\"delivered\":true"), 9u) << states;
  EXPECT_NE(states.find("\"state\":\"app_install_complete\""), std::string::npos);
  bus.Stop();
  bus.ResetReceiver(nullptr);
  ASSERT_TRUE(paths.RemoveInProgressMark());
}

}  // namespace
}  // namespace windowtest
