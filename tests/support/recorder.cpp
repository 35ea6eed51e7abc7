// zv_recorder: a stand-in for the programs the installer starts (setup programs, the store
// client, a newer installer). Driven by its environment:
// - ZV_RECORDER_OUT: file to which one line is appended per run, a JSON object
//   {"argv": [argv[0], ...], "cwd": "<current folder>", "uid": <real uid>, "gid": <real gid>,
//   "groups": [<supplementary group ids>], "home": HOME, "display": DISPLAY,
//   "xdg_runtime_dir": XDG_RUNTIME_DIR, "mail": MAIL} (the variables null when unset); texts that
//   are not UTF-8 have their bad bytes replaced by U+FFFD. Each line is written with one O_APPEND
//   write, so runs that overlap do not mix their lines.
// - ZV_RECORDER_STDOUT: text written to standard output after recording, followed by a line end
//   (as zenity prints the folder chosen), so the recorder can stand in for programs whose answer
//   is read.
// - ZV_RECORDER_HOLD=1: after recording, read standard input until end of file, so a test can
//   keep the program alive and end it by closing a pipe (or kill it).
// - ZV_RECORDER_EXIT: the exit code (default 0).
// - A file "<own file name>.exit" beside the program (found through /proc/self/exe) wins over
//   ZV_RECORDER_EXIT, so that copies of the program in different folders end differently: it
//   holds the exit code, or "signal N" to end by that signal (e.g. 9: as if killed).
// When the record cannot be written the program says so on stderr and exits with 125.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kRecordFailed = 125;

bool AppendRecord(const char* file, int argc, char** argv) {
  std::error_code ec;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  const auto variable = [](const char* name) -> nlohmann::json {
    const char* value = std::getenv(name);
    return value != nullptr ? nlohmann::json(value) : nlohmann::json(nullptr);
  };
  const nlohmann::json record = {
      {"argv", std::vector<std::string>(argv, argv + argc)},
      {"cwd", std::filesystem::current_path(ec).string()},
      {"uid", getuid()},
      {"gid", getgid()},
      {"groups", groups},
      {"home", variable("HOME")},
      {"display", variable("DISPLAY")},
      {"xdg_runtime_dir", variable("XDG_RUNTIME_DIR")},
      {"mail", variable("MAIL")},
  };
  const std::string line =
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && written;
}

void ReadUntilEnd() {
  char buffer[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// The ending that the file beside the program asks for: an exit code, or a signal (negative).
std::optional<int> EndingBesideProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::ifstream in(self.string() + ".exit");
  std::string word;
  if (!(in >> word)) return std::nullopt;
  int number = 0;
  if (word == "signal") {
    if (!(in >> number)) return std::nullopt;
    return -number;
  }
  return std::atoi(word.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("ZV_RECORDER_OUT");
  if (out != nullptr && *out != '\0' && !AppendRecord(out, argc, argv)) {
    std::fprintf(stderr, "zv_recorder: cannot append to %s: %s\n", out, std::strerror(errno));
    return kRecordFailed;
  }

  if (const char* answer = std::getenv("ZV_RECORDER_STDOUT")) {
    std::fputs(answer, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  const char* hold = std::getenv("ZV_RECORDER_HOLD");
  if (hold != nullptr && std::strcmp(hold, "1") == 0) ReadUntilEnd();

  if (const std::optional<int> ending = EndingBesideProgram()) {
    if (*ending < 0) std::raise(-*ending);
    return *ending;
  }
  const char* exit_code = std::getenv("ZV_RECORDER_EXIT");
  return exit_code != nullptr ? std::atoi(exit_code) : 0;
}
