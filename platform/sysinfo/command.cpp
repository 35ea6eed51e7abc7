#include "platform/sysinfo/command.h"

#include <algorithm>

#include "platform/sysinfo/command_stream.h"

namespace platform::sysinfo {

CommandResult RunCommand(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  CommandResult result;
  const StreamedCommandResult run = RunCommandStreaming(
      program, args, timeout, OutputStreams::kStdoutAndStderr, [&result](std::string_view piece) {
        // Bytes beyond the cap are read and dropped: the program still runs to its end.
        const size_t kept = std::min(piece.size(), kMaxCommandOutput - result.output.size());
        result.output.append(piece.substr(0, kept));
        if (kept < piece.size()) result.truncated = true;
        return true;
      });
  result.error = run.error;
  result.timed_out = run.timed_out;
  result.exit_code = run.exit_code;
  return result;
}

}  // namespace platform::sysinfo
