// The folder picker ended by its caller (a stop while it is open), with small scripts standing in
// for zenity (first in PATH): one that ends on SIGTERM, one that ignores it, one whose child
// keeps its output open. The wait for the answer returns and the picker is gone (reaped: no
// zombie); an answer given before the close is still the picker's.
#include "platform/desktop/folder_picker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;
using platform::desktop::FolderPick;
using platform::desktop::FolderPicker;

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class FolderPickerClose : public testing::Test {
 protected:
  // `body` as the zenity of this test: a shell script, told where to say it is ready.
  void StandIn(const std::string& body) {
    fs::remove(ready_);
    const fs::path zenity = testsupport::WriteFile(bin_ / "zenity", "#!/bin/sh\n" + body + "\n");
    fs::permissions(zenity, fs::perms::owner_all);
  }
  bool Ready() { return testsupport::Eventually([&] { return fs::exists(ready_); }); }

  fs::path dir_ = testsupport::MakeTestDir("folder_picker");
  fs::path bin_ = dir_ / "bin";
  fs::path ready_ = dir_ / "ready";
  testsupport::ScopedVariable search_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  testsupport::ScopedVariable ready_variable_{"ZV_TEST_READY", ready_.string()};
};

TEST_F(FolderPickerClose, EndsThePickerAndItsWaitWhateverThePickerDoes) {
  struct Case {
    std::string name;
    std::string body;
    FolderPicker::Closing closing;
  };
  const fs::path child_pid = dir_ / "child.pid";
  const Case cases[] = {
      {"ends on SIGTERM", "echo > \"$ZV_TEST_READY\"\nexec sleep 600", FolderPicker::Closing::kTerminated},
      {"ignores SIGTERM", "trap '' TERM\necho > \"$ZV_TEST_READY\"\nexec sleep 600", FolderPicker::Closing::kKilled},
      {"a child keeps its output open",
       "sleep 600 &\necho $! > " + child_pid.string() + "\necho > \"$ZV_TEST_READY\"\nexec sleep 600",
       FolderPicker::Closing::kTerminated},
  };
  fs::create_directories(bin_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn(c.body);
    FolderPicker picker("选择文件夹");
    const pid_t pid = picker.pid();
    ASSERT_GT(pid, 0);
    FolderPick pick;
    std::thread waiter([&] { pick = picker.Wait(); });
    ASSERT_TRUE(Ready());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(picker.Close(), c.closing);
    // Within its own bound (and a generous allowance for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              FolderPicker::kTermWait + FolderPicker::kKillWait + std::chrono::seconds(5));
    waiter.join();
    EXPECT_EQ(pick.outcome, FolderPick::Outcome::kClosed);
    EXPECT_TRUE(Gone(pid)) << "ended and reaped";
  }
  // The child left running by the third stand-in is the test's to end.
  const pid_t child = std::stoi(testsupport::ReadFile(child_pid));
  EXPECT_FALSE(Gone(child)) << "it kept the output open all along";
  ::kill(child, SIGKILL);
}

TEST_F(FolderPickerClose, AnAnswerGivenBeforeTheCloseStands) {
  fs::create_directories(bin_);
  StandIn("echo /srv/games");
  FolderPicker picker("选择文件夹");
  const FolderPick pick = picker.Wait();
  EXPECT_EQ(picker.Close(), FolderPicker::Closing::kNotRunning);
  EXPECT_EQ(pick.outcome, FolderPick::Outcome::kChosen);
  EXPECT_EQ(pick.folder, "/srv/games");
}

}  // namespace
