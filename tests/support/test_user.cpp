#include "tests/support/test_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process/spawn.h"
#include "tests/support/sandbox.h"

namespace testsupport {
namespace {

constexpr char kUser[] = "zvtestdesk";
constexpr char kGroup[] = "zvtestgrp";
// Held while the user is made: test processes that start together make it once. In a folder
// only root may write to, so that no other user can hold it.
constexpr char kLockFile[] = "/run/zvtestdesk.lock";

// Runs a system tool to its end; true when it exited with 0.
bool Run(const std::string& program, const std::vector<std::string>& args) {
  platform::process::StartResult started = platform::process::Start(program, args);
  return started.error == 0 && started.child.Wait() == 0;
}

std::optional<TestUser> LookUp() {
  const passwd* entry = getpwnam(kUser);
  if (entry == nullptr) return std::nullopt;
  TestUser user;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  user.name = entry->pw_name;
  user.home = entry->pw_dir;
  int count = 64;
  user.groups.resize(static_cast<size_t>(count));
  if (getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) < 0) return std::nullopt;
  user.groups.resize(static_cast<size_t>(count));
  std::sort(user.groups.begin(), user.groups.end());
  return user;
}

}  // namespace

std::optional<TestUser> DesktopTestUser(std::string& why) {
  if (geteuid() != 0) {
    why = "the test must run as root to start programs as another user";
    return std::nullopt;
  }
  if (std::optional<TestUser> user = LookUp(); user && user->groups.size() >= 2) return user;
  const int lock = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    why = std::string("cannot lock ") + kLockFile + " to make the test user";
    if (lock >= 0) close(lock);
    return std::nullopt;
  }
  // Another test process may have made the user while this one waited for the lock.
  if (getgrnam(kGroup) == nullptr) Run("groupadd", {"--system", kGroup});
  if (getpwnam(kUser) == nullptr) {
    Run("useradd", {"--system", "--no-create-home", "--home-dir", std::string("/nonexistent/") + kUser, "--shell",
                    "/usr/sbin/nologin", "--groups", kGroup, kUser});
  }
  std::optional<TestUser> user = LookUp();
  close(lock);
  if (!user || user->groups.size() < 2) {
    why = std::string("cannot make the test user ") + kUser + " with its group " + kGroup;
    return std::nullopt;
  }
  return user;
}

uid_t UnusedUid() {
  uid_t uid = 3'999'999'000u;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

void LetOthersReach(const std::filesystem::path& dir) {
  const std::filesystem::path sandbox = SandboxDir();
  const std::filesystem::path below = dir.lexically_relative(sandbox);
  if (below.empty() || *below.begin() == "..") return;  // never outside the sandbox
  std::filesystem::path current = sandbox;
  const auto open_up = [](const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) ::chmod(folder.c_str(), (st.st_mode & 07777) | 0011);
  };
  open_up(current);
  for (const auto& part : below) {
    current /= part;
    open_up(current);
  }
}

}  // namespace testsupport
