#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A system user for tests of programs started as another user (root starting a program as the
// desktop user named by SUDO_UID).
namespace testsupport {

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group of the user, the primary one included, sorted
  std::string name;
  std::string home;  // as the system records it; the folder does not exist
};

// The user "zvtestdesk" with a supplementary group "zvtestgrp", made with groupadd and useradd
// when missing (a system user without a home folder or login shell, kept for later runs).
// Empty, with `why` telling the reason, when this process is not root or the user cannot be
// made.
std::optional<TestUser> DesktopTestUser(std::string& why);

// A uid that no user of the system has.
uid_t UnusedUid();

// Lets every user pass through the folders from the sandbox down to `dir` (adds x for others);
// the sandbox itself is private otherwise.
void LetOthersReach(const std::filesystem::path& dir);

}  // namespace testsupport
