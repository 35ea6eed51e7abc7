// The start of a run shows its toast only when the install tips are on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "src/global_config/global_config.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/src/toast/fake_notification_server.h"
#include "tests/support/fake_engine.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"

namespace {

// Engines start three times in turn, with the tips off, on and off again; the fake server keeps
// every call it gets on the bus, so exactly one Notify shows that only the run with the tips on
// sent a toast.
TEST(InstallEngineToast, OnStartShowsTheToastOnlyWithInstallTips) {
  ClientPaths::Instance().Init(L"Zerivivo");
  desktoptest::SessionBus bus(testsupport::MakeTestDir("bus"));
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // The session bus is found through this variable, so it has to name the test's bus before any
  // engine calls OnStart.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.ready());

  GlobalConfig& config = GlobalConfig::Instance();
  for (const bool tips : {false, true, false}) {
    config.show_install_tips = tips;
    testsupport::FakeEngine engine(std::weak_ptr<IInstallNotify>(), {});
    engine.OnStart();
  }

  // Other calls the server saw on the bus are dropped.
  std::vector<FakeNotificationServer::Call> notifications;
  for (const FakeNotificationServer::Call& call : server.calls()) {
    if (call.method == "Notify") notifications.push_back(call);
  }
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].summary, "BriselPavoli开始下载");
  EXPECT_EQ(notifications[0].body, "BriselPavoli将为您在电脑上启动手机软件，请稍候");
}

}  // namespace
