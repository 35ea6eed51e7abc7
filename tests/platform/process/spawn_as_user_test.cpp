// Starting a program as the desktop user: run as root with SUDO_UID naming a test user, the child
// takes that user's identity and environment, is found and refused as that user would be, and
// is watched and reaped like any other child.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_user.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadRecorderRuns;
using testsupport::RecorderRun;

// Each test gets a folder from MakeTestDir("as-user") holding a copy of the recorder under bin and
// an empty record file that belongs to the test user; when DesktopTestUser finds no user, the test
// is skipped with the reason it wrote into why.
class SpawnAsUserTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    user_ = testsupport::DesktopTestUser(why);
    // A skip in SetUp keeps the test body from running, so the bodies may dereference user_
    // without checking it.
    if (!user_) GTEST_SKIP() << why;
    // A copy of the recorder the user may run, and a record file the user may write.
    fs::create_directories(dir_ / "bin");
    fs::copy_file(testsupport::RecorderProgram(), program_);
    std::ofstream(out_).close();
    // The child runs as the user and appends its record to out_, so the user must own the file;
    // opening it truncates it, leaving only this test's runs in it.
    ASSERT_EQ(chown(out_.c_str(), user_->uid, user_->gid), 0);
    // The user is not the owner of the copied program, so its folder has to be reachable by others
    // for the user to run it.
    testsupport::LetOthersReach(dir_ / "bin");
  }

  // Every start here asks for the desktop user and tells the recorder where to write; tests add
  // working_dir or more environment to what this returns.
  StartOptions Options() const {
    StartOptions options;
    options.as_desktop_user = true;
    options.environment.emplace_back("ZV_RECORDER_OUT", out_.string());
    return options;
  }

  std::optional<testsupport::TestUser> user_;
  const fs::path dir_ = testsupport::MakeTestDir("as-user");
  const fs::path program_ = dir_ / "bin" / "zv-as-user-recorder";
  const fs::path out_ = dir_ / "runs.jsonl";
};

TEST_F(SpawnAsUserTest, ChildTakesTheUsersIdentityAndEnvironment) {
  // Start takes the user to run as from SUDO_UID, so it names the test user.
  const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(user_->uid));
  // This value is checked against the record below to show that DISPLAY passes from this process
  // to the user's child.
  const testsupport::ScopedVariable display("DISPLAY", ":73");
  // dir_/bin comes first, so the bare file name given to Start is found as the copy there.
  const testsupport::ScopedVariable path("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  // The child must be able to enter this folder as the user in order to start in it.
  testsupport::LetOthersReach(work);

  StartOptions options = Options();
  options.working_dir = work;
  options.environment.emplace_back("ZV_RECORDER_EXIT", "7");
  // Looked up in PATH, as an ordinary start would.
  StartResult started = Start(program_.filename().string(), {"two words", "--x"}, options);
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.Wait(), 7);

  const std::vector<RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  // argv[0] is the name exactly as given, not the path it was found at.
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{program_.filename().string(), "two words", "--x"}));
  EXPECT_EQ(runs[0].cwd, work.string());
  EXPECT_EQ(runs[0].uid, user_->uid);
  EXPECT_EQ(runs[0].gid, user_->gid);
  // The recorded groups are sorted before the comparison, so it holds only if user_->groups lists
  // them in ascending order.
  std::vector<uint32_t> groups = runs[0].groups;
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, std::vector<uint32_t>(user_->groups.begin(), user_->groups.end()));
  EXPECT_EQ(runs[0].home, user_->home);
  EXPECT_EQ(runs[0].display, ":73");
}

// Root's session folder and mailbox are of no use to the user's programs: XDG_RUNTIME_DIR is
// the user's own runtime folder when there is one, else unset; MAIL is unset.
TEST_F(SpawnAsUserTest, RuntimeFolderIsTheUsersOwnOrNone) {
  const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(user_->uid));
  // These are root's own values in this process; the child must not inherit them.
  const testsupport::ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/0");
  const testsupport::ScopedVariable mail("MAIL", "/var/mail/root");
  const fs::path runtime_dir = platform::fs::UnderRoot("/run/user/" + std::to_string(user_->uid));
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(chown(elsewhere.c_str(), user_->uid, user_->gid), 0);
  // make builds whatever is at the runtime path before the start, and given says whether the child
  // should get XDG_RUNTIME_DIR set to that path.
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& elsewhere, uid_t uid, gid_t gid);
    bool given;
  } const cases[] = {
      {"the user's folder",
       [](const fs::path& at, const fs::path&, uid_t uid, gid_t gid) {
         fs::create_directories(at);
         ASSERT_EQ(chown(at.c_str(), uid, gid), 0);
       },
       true},
      {"no folder", [](const fs::path&, const fs::path&, uid_t, gid_t) {}, false},
      {"root's folder", [](const fs::path& at, const fs::path&, uid_t, gid_t) { fs::create_directories(at); }, false},
      {"a link to a folder of the user's",
       [](const fs::path& at, const fs::path& elsewhere, uid_t, gid_t) {
         fs::create_directories(at.parent_path());
         // The link leads to a folder the user owns, yet the child gets no XDG_RUNTIME_DIR: the
         // path itself has to be a folder of the user's, not a link.
         fs::create_directory_symlink(elsewhere, at);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing at the runtime path and an empty record file owned by the
    // user, so one case's folder or record cannot carry over into the next.
    fs::remove_all(runtime_dir);
    fs::remove(out_);
    std::ofstream(out_).close();
    ASSERT_EQ(chown(out_.c_str(), user_->uid, user_->gid), 0);
    c.make(runtime_dir, elsewhere, user_->uid, user_->gid);
    StartResult started = Start(program_.string(), {}, Options());
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(started.child.Wait(), 0);
    const std::vector<RecorderRun> runs = ReadRecorderRuns(out_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].xdg_runtime_dir, c.given ? std::optional<std::string>(runtime_dir.string()) : std::nullopt);
    EXPECT_EQ(runs[0].mail, std::nullopt);
  }
  fs::remove_all(runtime_dir);
}

// This test sets no SUDO_UID, so the child is expected to run as uid 0 with this process's HOME.
TEST_F(SpawnAsUserTest, OrdinaryStartWhenRootRunsForItself) {
  StartResult started = Start(program_.string(), {}, Options());
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.Wait(), 0);
  const std::vector<RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].uid, 0u);
  EXPECT_EQ(runs[0].home, getenv("HOME"));
}

TEST_F(SpawnAsUserTest, WhatTheUserCannotDoFailsTheStartAndNothingRuns) {
  // Root could run this program and enter this folder; the user cannot.
  const fs::path private_dir = dir_ / "private";
  fs::create_directories(private_dir);
  fs::permissions(private_dir, fs::perms::owner_all);
  const fs::path root_only = dir_ / "bin" / "root-only";
  fs::copy_file(testsupport::RecorderProgram(), root_only);
  fs::permissions(root_only, fs::perms::owner_all);

  struct Case {
    const char* name;
    uid_t uid;
    std::string program;
    fs::path working_dir;
    int error;
  } const cases[] = {
      {"unknown user", testsupport::UnusedUid(), program_.string(), {}, EPERM},
      {"missing program", user_->uid, (dir_ / "bin" / "missing").string(), {}, ENOENT},
      {"missing in PATH", user_->uid, "zv-no-such-program", {}, ENOENT},
      {"program only root may run", user_->uid, root_only.string(), {}, EACCES},
      {"folder only root may enter", user_->uid, program_.string(), private_dir, EACCES},
  };
  // dir_/bin leads PATH, so "missing in PATH" is searched there as well as in the system folders
  // and still gives ENOENT.
  const testsupport::ScopedVariable path("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    // An unused uid gives EPERM: the start fails instead of running the program as root.
    const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(c.uid));
    StartOptions options = Options();
    options.working_dir = c.working_dir;
    StartResult started = Start(c.program, {}, options);
    EXPECT_EQ(started.error, c.error) << c.name;
    // A start that fails returns no child, and the empty record checked below shows that no case
    // ran the program.
    EXPECT_FALSE(started.child.valid()) << c.name;
  }
  EXPECT_TRUE(ReadRecorderRuns(out_).empty()) << "nothing ran";
}

}  // namespace
}  // namespace platform::process
