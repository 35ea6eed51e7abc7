/*
 * Checks that with a session bus but no notification server, two ShowToast calls each log the
 * set-up failure. This shows that the failed one-time set-up is reported again on every call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "src/toast/system_toast.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/support/sandbox.h"
#include "utils/logger.h"

namespace {

// The set-up is made once per process, so this test has a process of its own.
TEST(ShowToast, WithoutANotificationServerEachCallLogsTheFailedSetUp) {
  desktoptest::SessionBus bus(testsupport::MakeTestDir("bus"));
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // Points the code under test at this test's private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Logger::Instance().Open("toast");

  ShowToast(L"first", L"text");
  ShowToast(L"second", L"text");
  Logger::Instance().Close();

  std::ifstream in(Logger::Instance().path());
  std::stringstream log;
  log << in.rdbuf();
  std::vector<std::string> lines;
  // Keeps each line from the tag onward, dropping whatever prefix the logger writes before it.
  for (std::string line; std::getline(log, line);) {
    if (line.find("[ShowToast]") != std::string::npos) lines.push_back(line.substr(line.find("[ShowToast]")));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[ShowToast]: WinToast::initialize fail",
                                             "[ShowToast]: WinToast::initialize fail"}))
      << log.str();
}

}  // namespace
