/*
 * Splits a command line into a program and its arguments, runs it through the platform runner, and
 * returns the captured output, or empty on any failure.
 */
#include "utils/command_capture.h"

#include <optional>
#include <vector>

#include "platform/process/split.h"
#include "platform/sysinfo/command.h"
#include "utils/logger.h"

namespace utils {

std::string RunCommandCapture(const std::string& command_line, std::chrono::milliseconds timeout) {
  std::optional<std::vector<std::string>> argv = platform::process::SplitCommandLine(command_line);
  if (!argv || argv->empty()) return {};
  const std::string program = argv->front();
  argv->erase(argv->begin());
  platform::sysinfo::CommandResult result = platform::sysinfo::RunCommand(program, *argv, timeout);
  // A cut output is logged but still returned; only an error or a timeout discards it.
  if (result.truncated) Log("output cut at {} bytes: {}", result.output.size(), command_line);
  if (result.error != 0 || result.timed_out) return {};
  return std::move(result.output);
}

}  // namespace utils
