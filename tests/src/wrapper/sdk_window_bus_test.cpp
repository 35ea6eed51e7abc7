// The SDK-mode window fed by the store's app states over the real message bus from a second
// process (zv_bus_peer): the app's download and install move the bar and close the window; app
// states and a stop control that come after it has closed reach nothing but the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ipc/ipc_handler.h"
#include "ipc/ipc_manager.h"
#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/sdk_window.h"
#include "tests/src/wrapper/window_fixture.h"
#include "tests/support/bus_peer_client.h"
#include "utils/elevation.h"

namespace windowtest {
namespace {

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
  // Runs the loop until `done` holds; false when a minute passes first. The bus hands packets
  // to the window from its own threads.
  bool LoopUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (driver_.RunUntilIdle(); !done(); driver_.RunUntilIdle()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST_F(SdkWindowBus, AppStatesFromAnotherProcessAndNothingAfterTheClose) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_ui = 1;
  config.install_priority = 1;
  config.app_id = std::string(kApp);
  config.display_name = std::string("Pavoli");
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  bus.Init(ipc::ClientType::kInstaller);
  // The process's first front-end: its handlers are the ones the bus keeps.
  const auto window = MakeWindow<SdkWindow>();
  AttachEngine(window, 1);
  testsupport::BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10001"), "ok");

  AsUserOf<SdkWindow>("zerivivo_install_sdk", [&](SdkWindow& w) {
    ASSERT_TRUE(driver_.Click(w, "authorize_option"));
    ASSERT_TRUE(driver_.Click(w, "confirm_btn"));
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

}  // namespace
}  // namespace windowtest
