/*
 * Runs the whole toast path against the fake server on a private bus: a toast with non-ASCII text,
 * one with an empty body, and one after the server starts rejecting. It checks that set-up queries
 * come before the first Notify. It also checks that each Notify carries the app name, title, body
 * and timeout, and that only the rejected toast logs a show failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "src/toast/system_toast.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/src/toast/fake_notification_server.h"
#include "tests/support/sandbox.h"
#include "utils/logger.h"

namespace {

std::string ReadLog() {
  std::ifstream in(Logger::Instance().path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Searches again one character past each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The set-up is made once per process, so this one test makes every call of the process.
TEST(ShowToast, SetsUpOnceAndShowsEachToastWithTheTitleAndText) {
  desktoptest::SessionBus bus(testsupport::MakeTestDir("bus"));
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // Started before the first ShowToast so the one-time set-up finds it.
  FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.ready());
  Logger::Instance().Open("toast");

  ShowToast(L"BriselPavoli开始下载", L"BriselPavoli将为您在电脑上启动手机软件，请稍候");
  ShowToast(L"Title alone", L"");
  server.RejectNotifications();
  ShowToast(L"Refused", L"text");
  Logger::Instance().Close();

  // The set-up asks the server who it is; every set-up call comes before the first toast, and
  // none is repeated for a later one.
  std::vector<FakeNotificationServer::Call> notifications;
  size_t setup_calls = 0;
  for (const FakeNotificationServer::Call& call : server.calls()) {
    if (call.method == "Notify") {
      notifications.push_back(call);
    } else {
      EXPECT_TRUE(notifications.empty()) << call.method << " after a toast";
      // The bool adds 0 or 1.
      setup_calls += call.method == "GetServerInformation";
    }
  }
  EXPECT_GE(setup_calls, 1u);

  ASSERT_EQ(notifications.size(), 3u);
  const std::pair<const char*, const char*> texts[] = {
      {"BriselPavoli开始下载", "BriselPavoli将为您在电脑上启动手机软件，请稍候"},
      {"Title alone", ""},
      {"Refused", "text"},
  };
  for (size_t i = 0; i < notifications.size(); ++i) {
    EXPECT_EQ(notifications[i].app_name, "BriselPavoli安装器");
    EXPECT_EQ(notifications[i].summary, texts[i].first);
    EXPECT_EQ(notifications[i].body, texts[i].second);
    // The toast timeout is expected in milliseconds, as the notification protocol uses.
    EXPECT_EQ(notifications[i].expire_timeout, 25000);
  }

  const std::string log = ReadLog();
  // Only the third toast, sent after RejectNotifications, fails.
  EXPECT_EQ(Count(log, "[ShowToast]: showToast fail\n"), 1u) << log;
  EXPECT_EQ(Count(log, "WinToast::initialize fail"), 0u) << log;
}

}  // namespace
