#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Programs that desktop tests start and talk to: an X server, a private session bus, and a
// reader of freedesktop .desktop files.
namespace desktoptest {

// A long-running program started with posix_spawn that writes one line to descriptor 3 once it
// is ready (where it can be reached). Ended with SIGTERM and reaped when destroyed.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& argv);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The ready line without its line feed; empty when the program failed to start or say it.
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;  // kept open so that a late write does not meet a closed pipe
  std::string line_;
};

// Xvfb on a display number of its own choice; display() is ":<number>", empty on failure.
class XServer {
 public:
  XServer();
  std::string display() const { return server_.line().empty() ? "" : ":" + server_.line(); }

 private:
  ServiceProcess server_;
};

// A dbus-daemon with a session bus of its own, listening in `dir`, with no services to start on
// demand; address() is empty on failure.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& dir);
  const std::string& address() const { return daemon_.line(); }

 private:
  static std::vector<std::string> Command(const std::filesystem::path& dir);
  ServiceProcess daemon_;
};

struct RunResult {
  int status = -1;  // exit code, or -1 when it did not end normally
  std::string output;
};

// Runs a program to its end (at most 30 seconds) and collects its standard output.
RunResult RunForOutput(const std::vector<std::string>& argv);

// The group "Desktop Entry" of a .desktop file, as GLib's key-file parser reads it. `exec` is the
// Exec value turned into arguments the way a launcher does it: "%%" taken as "%", then the
// quoting undone. Empty when the file cannot be parsed.
struct DesktopFile {
  std::string type;
  std::string name;
  std::optional<std::string> comment;
  std::optional<std::string> icon;
  std::vector<std::string> exec;
};
std::optional<DesktopFile> ReadDesktopFile(const std::filesystem::path& path);

}  // namespace desktoptest
