#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"

// The start as the desktop user (StartOptions::as_desktop_user); used by spawn.cpp only.
namespace platform::process::detail {

// The identity a child takes before it executes its program.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary group among them
  std::string name;
  std::string home;
};

// What a start as the desktop user needs: no identity when the start is an ordinary one (this
// process is not root, or runs as root for itself), an identity to take, or an errno value when
// the desktop user cannot be had (EPERM: the system does not know the user).
struct IdentityChoice {
  std::optional<Identity> identity;
  int error = 0;
};
IdentityChoice ChooseDesktopIdentity();

// The variables the child gets for `identity`, each with its value or none to leave it out of
// the child's environment: HOME, USER and LOGNAME; XDG_RUNTIME_DIR, the user's runtime folder
// /run/user/<uid> (beneath the root) when it is a folder the user owns, else none; MAIL none.
// The caller's own values of these (root's session folder, root's mailbox) are of no use to the
// user's programs.
std::vector<std::pair<std::string, std::optional<std::string>>> IdentityEnvironment(const Identity& identity);

// Starts argv[0] (looked up in PATH when it has no "/") with `argv` and `env`, the descriptors
// and folder of `options`, as `identity`. posix_spawn cannot change a child's identity, so this
// forks; between fork and exec the child makes only async-signal-safe calls, and any failure
// there (identity, folder, exec) comes back as its errno value through a close-on-exec pipe,
// after which the child has been reaped. Returns 0 with `*pid` set, or the errno value.
int SpawnAsUser(pid_t* pid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const StartOptions& options, const Identity& identity);

}  // namespace platform::process::detail
