#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysinfo {

struct StreamedCommandResult {
  // Why the program did not start (an errno value: EINVAL for a path that is not absolute,
  // ENOENT for a missing program, ...); 0 when it ran.
  int error = 0;
  // The program outlived the time-out and was killed.
  bool timed_out = false;
  // The reader asked to stop and the program was killed.
  bool stopped = false;
  // Its exit code, or 128 + the signal number that ended it (also after a kill).
  int exit_code = 0;
};

// What the program's output goes to: which streams feed the pipe that is read.
enum class OutputStreams { kStdoutAndStderr, kStdoutOnly };

// Runs `program`, which must be an absolute path (never looked up in PATH, never through a
// shell), with `args` and standard input /dev/null, and hands what it writes to `on_output`
// piece by piece as it arrives; an empty piece means the program closed its output. Standard
// error shares the pipe or goes to /dev/null, as `streams` says. When `on_output` returns false,
// or `timeout` has passed, the program is killed and reaped; nothing waits longer than the
// time-out. The runners for whole output and for lines are built on this one.
StreamedCommandResult RunCommandStreaming(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout, OutputStreams streams,
                                          const std::function<bool(std::string_view piece)>& on_output);

}  // namespace platform::sysinfo
