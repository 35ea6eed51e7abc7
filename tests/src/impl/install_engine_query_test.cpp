// The stop query a download-only installer answers, asked by a second process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ipc/ipc_handler.h"
#include "ipc/ipc_manager.h"
#include "src/global_config/global_config.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/recording_notify.h"
#include "utils/elevation.h"

namespace {

TEST(InstallEngineStopQuery, OnlyAQueryForThisChannelStopsTheDownloadTheAnswerIsAlwaysNull) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = kDownloadOnly;
  config.channel_id = 2000;
  config.app_id = "app.q";
  config.sdk_product = "prod";
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  // This process joins the bus as the download-only installer, whose responder answers the stop
  // query.
  bus.Init(ipc::ClientType::kInstallerDownloader);
  auto front_end = std::make_shared<testsupport::RecordingNotify>(true);
  front_end->SetIpcTarget(front_end);
  testsupport::BusPeer peer;
  ASSERT_EQ(peer.Ask("bus-init 10008"), "ok");
  const std::string space = utils::IsProcessElevated() ? "global" : "local";

  struct Case {
    const char* data;
    bool stops;
    bool without_app_id = false;
  };
  // A query stops the download only when channel_id is a number equal to the configured 2000
  // (2000.0 counts) and an app id is set. A string, -1, a missing field or an array does not.
  const Case cases[] = {
      {R"({"channel_id":2000})", true},
      {R"({"channel_id":2000.0})", true},
      {R"({"channel_id":2001})", false},
      {R"({})", false},
      {R"({"channel_id":"2000"})", false},
      {R"({"channel_id":-1})", false},
      {R"([2000])", false},
      {R"({"channel_id":2000})", false, true},
  };
  size_t stops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The last case clears app_id, which stays cleared until it is restored after the loop.
    if (c.without_app_id) config.app_id.reset();
    // The responder tells the front-end before it answers.
    EXPECT_EQ(peer.Ask(std::string("bus-query 10011 50001 60000 ") + space + " " + c.data), "null");
    // stops counts how many controls the front-end must have received by now.
    stops += c.stops;
    const std::vector<InstallCtrl> ctrls = front_end->ctrls();
    ASSERT_EQ(ctrls.size(), stops);
    if (c.stops) {
      // The stop carries the configured app id and the SDK product as its source.
      EXPECT_EQ(ctrls.back(), (InstallCtrl{kStop, "app.q", "prod"}));
    }
  }

  // The query of an installer without a channel matches a query without one.
  config.app_id = "app.q";
  // With no channel configured, an empty query matches and stops the download.
  config.channel_id.reset();
  EXPECT_EQ(peer.Ask("bus-query 10011 50001 60000 " + space + " {}"), "null");
  EXPECT_EQ(front_end->ctrls().size(), stops + 1);

  peer.Finish();
  bus.Stop();
  bus.ResetReceiver(nullptr);
  // Waits up to a minute for the query responders to be idle after the bus has stopped.
  EXPECT_TRUE(bus.query_responders().WaitIdle(std::chrono::minutes(1)));
}

}  // namespace
