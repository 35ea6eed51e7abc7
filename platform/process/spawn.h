#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {

// How a program is started.
struct StartOptions {
  // The child's current folder; empty keeps the caller's. A relative program path is looked up
  // from this folder.
  std::filesystem::path working_dir;
  // Variables given to the child in addition to the caller's environment; a name that the caller
  // has too replaces the caller's value.
  std::vector<std::pair<std::string, std::string>> environment;
  // Descriptor that becomes the child's standard input; -1 keeps the caller's.
  int stdin_fd = -1;
  // Descriptors that become the child's standard output and standard error (both may be the
  // same, e.g. the write end of one pipe); -1 keeps the caller's.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Start the program as the desktop user (platform/fs/locations.h), for programs the person
  // sees: when this process runs as root on behalf of another user, the child takes that user's
  // supplementary groups, group id and user id, in that order, each checked, before the program
  // is executed, and gets the user's HOME, USER and LOGNAME, XDG_RUNTIME_DIR only when the
  // user's /run/user/<uid> is a folder of the user's, and no MAIL; DISPLAY, XAUTHORITY,
  // WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS pass on with the rest of the caller's
  // environment. A user the system does not know, or an identity the child cannot take, fails
  // the start with EPERM and nothing runs. In every other case this is an ordinary start.
  bool as_desktop_user = false;
};

// Status of a child whose end could not be observed, because something else in the process
// reaped it first (a waitpid(-1) elsewhere, or SIGCHLD set to SIG_IGN).
inline constexpr int kStatusUnknown = -1;

struct ChildWatch;

// A started program. Every child is watched from the moment it starts by a thread of its own
// that waits for this one pid only (never for "any child", so other code's children and their
// statuses are left alone) and reaps it when it ends. A child that nobody waits for therefore
// never stays a zombie, and dropping a Child (or every copy of it) never blocks. The thread
// ends with the child; one still running when this process exits ends with the process.
// Wait, WaitFor and Signal need a valid child.
class Child {
 public:
  Child() = default;  // no child
  explicit Child(std::shared_ptr<ChildWatch> watch);

  bool valid() const { return watch_ != nullptr; }
  pid_t pid() const;

  // Waits for the end. The result is the exit code, 128 + the signal number for a child killed
  // by a signal, or kStatusUnknown.
  int Wait() const;
  // The same, waiting at most `limit`; empty when the child is still running then.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) const;
  // Sends a signal; false when the child has ended already (its pid may belong to another
  // process by then) or kill fails.
  bool Signal(int signo) const;

 private:
  std::shared_ptr<ChildWatch> watch_;
};

struct StartResult {
  Child child;    // valid when the program started
  int error = 0;  // otherwise why not: an errno value, e.g. ENOENT or EACCES from posix_spawn
};

// Starts `program` with argv = { program, args... } through posix_spawn, never a shell. A
// program name without a "/" is looked up in PATH. posix_spawn reports a failed exec, so a
// result without error means the program runs. The child gets descriptors 0-2 only, an empty
// signal mask and default signal dispositions. Texts with an embedded NUL, and environment
// names that are empty or contain "=", are refused with EINVAL; nothing is started then.
StartResult Start(const std::string& program, const std::vector<std::string>& args,
                  const StartOptions& options = {});

}  // namespace platform::process
