#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::sysinfo {

// The most output RunCommand keeps: a program that writes more is read to its end, the rest
// dropped, so that a chatty or endless program cannot take the memory.
inline constexpr size_t kMaxCommandOutput = 16u << 20;

struct CommandResult {
  // Why the program did not start (an errno value: EINVAL for a path that is not absolute,
  // ENOENT for a missing program, ...); 0 when it ran.
  int error = 0;
  // Every byte the program wrote to its standard output and standard error, in the order
  // written, NUL bytes included; at most kMaxCommandOutput bytes, the first ones.
  std::string output;
  // The program wrote more than kMaxCommandOutput bytes; `output` holds the first of them.
  bool truncated = false;
  // The program outlived the time-out and was killed.
  bool timed_out = false;
  // Its exit code, or 128 + the signal number that ended it (also after a time-out).
  int exit_code = 0;
};

// Runs `program`, which must be an absolute path (never looked up in PATH, never through a
// shell), with `args`. Its standard input is /dev/null; its standard output and standard error
// share one pipe that is read until the program closes it. A program that has not ended when
// `timeout` has passed is killed and reaped; what it wrote until then is kept.
CommandResult RunCommand(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout);

}  // namespace platform::sysinfo
