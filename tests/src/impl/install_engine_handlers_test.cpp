// The front-end's bus handlers, fed by a second process: app states (50001) and user control
// (50002) in a normal installer, which answers no stop query.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/ipc_handler.h"
#include "ipc/ipc_manager.h"
#include "src/global_config/global_config.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/recording_notify.h"
#include "utils/elevation.h"
#include "utils/logger.h"

namespace {

// Reads the logger's whole file. The test closes the logger before calling this.
std::string ReadLog() {
  std::ifstream in(Logger::Instance().path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The namespace word given to the peer, matching this process's elevation.
std::string Namespace() { return utils::IsProcessElevated() ? "global" : "local"; }

// Sends `data` as message `msg_id` to this process's client type.
std::string Send(testsupport::BusPeer& peer, int msg_id, const std::string& data) {
  // Returns the peer's reply; the test treats "true" as a sent packet.
  return peer.Ask("bus-send 10008 " + std::to_string(msg_id) + " 0 " + Namespace() + " " + data);
}

TEST(InstallEngineHandlers, AppStatesAndControlReachTheFrontEndUnreadableOnesAreDropped) {
  Logger::Instance().Open("handlers");
  GlobalConfig::Instance().install_action = kDownloadAndInstall;
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  bus.Init(ipc::ClientType::kInstaller);
  // The recording front-end is its own IPC target, so whatever the handlers pass on to the
  // front-end is recorded.
  auto front_end = std::make_shared<testsupport::RecordingNotify>(true);
  front_end->SetIpcTarget(front_end);
  testsupport::BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10001"), "ok");

  struct Case {
    int msg_id;
    std::string data;
    std::optional<InstallerAppInstallState> app_state;  // what arrives, when anything
    std::optional<InstallCtrl> ctrl;
  };
  // app_type is optional, defaults to 0, and 7.9 is cut to 7. A non-boolean is_installing_engine,
  // an app_type of 1e20 or a non-object is dropped. A control code of 2.0 gives kStop with no
  // app_id or source. A string code, a missing code or a non-object is dropped.
  const std::vector<Case> cases = {
      {50001, R"({"app_id":"a1","state":"installing","progress":"40","is_installing_engine":false,"app_type":3,"engine_name":"e"})",
       InstallerAppInstallState{"a1", "installing", "40", false, 3, "e"}, {}},
      {50001, R"({"app_id":"a2","state":"s","progress":"p","is_installing_engine":true})",
       InstallerAppInstallState{"a2", "s", "p", true, 0, ""}, {}},
      {50001, R"({"app_id":"a3","state":"s","progress":"p","is_installing_engine":true,"app_type":7.9})",
       InstallerAppInstallState{"a3", "s", "p", true, 7, ""}, {}},
      {50001, R"({"app_id":"a4","state":"s","progress":"p","is_installing_engine":1})", {}, {}},
      {50001, R"({"app_id":"a5","state":"s","progress":"p","is_installing_engine":true,"app_type":1e20})", {}, {}},
      {50001, R"(["a6"])", {}, {}},
      {50002, R"({"code":1,"app_id":"a7","source":"s7"})", {}, InstallCtrl{kPause, "a7", "s7"}},
      {50002, R"({"code":2.0})", {}, InstallCtrl{kStop, std::nullopt, std::nullopt}},
      {50002, R"({"code":"2","app_id":"a8"})", {}, {}},
      {50002, R"({"app_id":"a9"})", {}, {}},
      {50002, R"("stop")", {}, {}},
  };
  // How many decoded packets the front-end must receive from the cases: 3 app states and 2
  // controls.
  size_t app_states = 0, ctrls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ASSERT_EQ(Send(peer, c.msg_id, c.data), "true");
    app_states += c.app_state.has_value();
    ctrls += c.ctrl.has_value();
  }
  // A last good packet of each id: once it is handled and the handlers are idle, every packet
  // before it has been handled too (one receiver reads them in order).
  ASSERT_EQ(Send(peer, 50001, R"({"app_id":"last","state":"","progress":"","is_installing_engine":true})"), "true");
  ASSERT_EQ(Send(peer, 50002, R"({"code":0})"), "true");
  // Waits for the good cases plus each last packet, which makes 4 app states and 3 controls.
  ASSERT_TRUE(front_end->WaitForAppStates(app_states + 1));
  ASSERT_TRUE(front_end->WaitForCtrls(ctrls + 1));
  ASSERT_TRUE(bus.msg_handlers().WaitIdle(std::chrono::minutes(1)));

  std::vector<InstallerAppInstallState> got_states = front_end->app_states();
  std::vector<InstallCtrl> got_ctrls = front_end->ctrls();
  ASSERT_EQ(got_states.size(), app_states + 1);
  ASSERT_EQ(got_ctrls.size(), ctrls + 1);
  // Arrival order is not checked, only that each expected decoding was received.
  for (const Case& c : cases) {
    if (c.app_state) {
      EXPECT_NE(std::find(got_states.begin(), got_states.end(), *c.app_state), got_states.end()) << c.data;
    }
    if (c.ctrl) {
      EXPECT_NE(std::find(got_ctrls.begin(), got_ctrls.end(), *c.ctrl), got_ctrls.end()) << c.data;
    }
  }

  // A normal installer registers no stop responder: the id is still free.
  EXPECT_TRUE(bus.query_responders().Register(static_cast<int>(ipc::QueryId::kStopDownload),
                                              [](const nlohmann::json&) { return nlohmann::json(); }));

  // The front-end has gone: its packets are dropped.
  front_end.reset();
  // Both packets are well-formed, so they add no parse errors. With the front-end destroyed,
  // nothing records them.
  ASSERT_EQ(Send(peer, 50002, R"({"code":2})"), "true");
  ASSERT_EQ(Send(peer, 50001, R"({"app_id":"x","state":"","progress":"","is_installing_engine":true})"), "true");
  EXPECT_EQ(peer.Ask("bus-stop"), "ok");
  peer.Finish();

  // The logger is closed before its file is read back.
  Logger::Instance().Close();
  const std::string log = ReadLog();
  size_t state_errors = 0, ctrl_errors = 0;
  // Counts every occurrence of each parse-error prefix. The bad app states a4, a5 and a6 make 3,
  // and the bad controls a8, a9 and "stop" make 3.
  for (size_t at = log.find("Json parse error, please check InstallerAppInstallState, "); at != std::string::npos;
       at = log.find("Json parse error, please check InstallerAppInstallState, ", at + 1)) {
    ++state_errors;
  }
  for (size_t at = log.find("Json parse error, please check InstallCtrl, "); at != std::string::npos;
       at = log.find("Json parse error, please check InstallCtrl, ", at + 1)) {
    ++ctrl_errors;
  }
  EXPECT_EQ(state_errors, 3u) << log;
  EXPECT_EQ(ctrl_errors, 3u) << log;
  // The string code "2" is reported as not a number rather than converted.
  EXPECT_NE(log.find("please check InstallCtrl, not a number: code"), std::string::npos) << log;
  // Stops the bus and drops its receiver, so nothing from this test stays attached to it.
  bus.Stop();
  bus.ResetReceiver(nullptr);
}

}  // namespace
