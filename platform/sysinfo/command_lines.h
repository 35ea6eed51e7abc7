#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysinfo {

struct LineCommandResult {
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

// Runs `program`, which must be an absolute path (never looked up in PATH, never through a
// shell), with `args`, and hands each line of its standard output, without the line feed, to
// `on_line` as it arrives; a last line without a line feed counts too. Lines longer than
// `max_line` bytes are dropped whole, so memory stays bounded. Standard input and standard error
// are /dev/null. When `on_line` returns false, or `timeout` has passed, the program is killed
// and reaped; nothing waits longer than the time-out.
LineCommandResult RunCommandLines(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout, size_t max_line,
                                  const std::function<bool(std::string_view line)>& on_line);

}  // namespace platform::sysinfo
