/*
 * Implements the helper processes used by the desktop tests. Spawn starts a program with one pipe
 * end placed on a chosen descriptor of the child. ServiceProcess puts it on descriptor 3 and waits
 * for one ready line, which XServer (Xvfb with -displayfd) and SessionBus (dbus-daemon with
 * --print-address) expose as a display number and a bus address. RunForOutput puts the pipe on
 * standard output and reads to end of file. ReadDesktopFile parses a .desktop file with GLib and
 * turns Exec into an argument list.
 */
#include "tests/platform/desktop/test_services.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;

namespace desktoptest {
namespace {

// Each poll waits up to 30 seconds; a program that stays silent longer than that is treated as
// failed.
constexpr int kWaitMs = 30000;

// Starts `argv` with descriptor `target_fd` of the child on `fd`; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, int fd, int target_fd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child its pipe end on target_fd without close-on-exec; closing every descriptor
  // from 4 upward keeps only 0 to 2 and 3 in the child.
  posix_spawn_file_actions_adddup2(&actions, fd, target_fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno.
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Reads from `fd` until end of file, or until `stop_at_newline` and a line feed arrived, waiting
// at most kWaitMs for each piece. False on a time-out.
bool ReadFrom(int fd, std::string& out, bool stop_at_newline) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kWaitMs);
    // Interrupted polls and reads are retried; a poll time-out (0) or any other poll error ends
    // the read with false.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file and counts as success, as does a read error, so the caller keeps
    // whatever text had arrived.
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    // The loop stops once a line feed is anywhere in out; text after it from the same read stays
    // in out.
    if (stop_at_newline && out.find('\n') != std::string::npos) return true;
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Gives the exit code, or -1 when the child ended on a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of other spawned programs; the child gets its end only
  // through the dup2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = Spawn(argv, fds[1], 3);
  ::close(fds[1]);
  ready_fd_ = fds[0];
  // After a failed spawn, ready_fd_ is still set so the destructor closes it, and line_ stays
  // empty.
  if (pid_ < 0) return;
  std::string text;
  // Only text before the first line feed becomes line_; for Xvfb writing "99\n", line_ is "99".
  // Output with no line feed before end of file or a time-out leaves line_ empty.
  if (ReadFrom(ready_fd_, text, true) && text.find('\n') != std::string::npos) line_ = text.substr(0, text.find('\n'));
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    Reap(pid_);
  }
  if (ready_fd_ >= 0) ::close(ready_fd_);
}

// -displayfd 3 makes Xvfb pick a free display and write its number on descriptor 3; -nolisten tcp
// keeps it to local connections.
XServer::XServer() : server_({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"}) {}

SessionBus::SessionBus(const std::filesystem::path& dir) : daemon_(Command(dir)) {}

std::vector<std::string> SessionBus::Command(const std::filesystem::path& dir) {
  const std::filesystem::path config = dir / "session.conf";
  // The configuration listens on a unix socket in dir, allows EXTERNAL authentication, and lets
  // any name be owned and any message be sent or eavesdropped.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // --print-address=3 makes the bus address the ready line read on descriptor 3; --nofork keeps
  // the daemon as the spawned child that the destructor ends.
  return {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"};
}

RunResult RunForOutput(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = Spawn(argv, fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  // On a time-out the program is killed so that Reap does not block; the output read so far is
  // kept.
  if (!ReadFrom(fds[0], result.output, false)) ::kill(pid, SIGKILL);
  ::close(fds[0]);
  result.status = Reap(pid);
  return result;
}

std::optional<DesktopFile> ReadDesktopFile(const std::filesystem::path& path) {
  constexpr const char* kGroup = "Desktop Entry";
  GKeyFile* file = g_key_file_new();
  std::optional<DesktopFile> result;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
    if (value == nullptr) return std::nullopt;
    std::string copy(value);
    g_free(value);
    return copy;
  };
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    DesktopFile entry;
    entry.type = text("Type").value_or("");
    entry.name = text("Name").value_or("");
    entry.comment = text("Comment");
    entry.icon = text("Icon");
    const std::string exec = text("Exec").value_or("");
    std::string expanded;
    bool field_code = false;
    // "%%" yields one "%", while any other "%" (including a trailing one) is a field code and ends
    // the loop. For example, "a %%b" expands to "a %b", but "a %f" sets field_code and the file is
    // reported as unreadable.
    for (size_t i = 0; i < exec.size() && !field_code; ++i) {
      if (exec[i] == '%') {
        field_code = i + 1 >= exec.size() || exec[i + 1] != '%';
        ++i;
      }
      if (!field_code) expanded += exec[i];
    }
    gint argc = 0;
    gchar** argv = nullptr;
    // g_shell_parse_argv undoes shell-style quoting; when it fails (for example on unbalanced
    // quotes or an empty string), result stays empty.
    if (!field_code && g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
      entry.exec.assign(argv, argv + argc);
      g_strfreev(argv);
      result = std::move(entry);
    }
  }
  g_key_file_free(file);
  return result;
}

}  // namespace desktoptest
