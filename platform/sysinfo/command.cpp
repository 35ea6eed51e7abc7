#include "platform/sysinfo/command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/process/spawn.h"

namespace platform::sysinfo {
namespace {

using Clock = std::chrono::steady_clock;

// Reads `fd` into `result.output` until end of file (true) or until `deadline` (false); bytes
// beyond kMaxCommandOutput are read and dropped.
bool ReadUntilEnd(int fd, Clock::time_point deadline, CommandResult& result) {
  std::string& out = result.output;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return true;  // cannot watch the pipe any more: stop reading
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t kept = std::min(static_cast<size_t>(n), kMaxCommandOutput - out.size());
      out.append(buffer, kept);
      if (kept < static_cast<size_t>(n)) result.truncated = true;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return true;
    }
  }
}

}  // namespace

CommandResult RunCommand(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  CommandResult result;
  if (!program.is_absolute()) {
    result.error = EINVAL;
    return result;
  }
  const Clock::time_point deadline = Clock::now() + timeout;

  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    result.error = errno;
    return result;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = errno;
    close(input);
    return result;
  }
  process::StartOptions options;
  options.stdin_fd = input;
  options.stdout_fd = pipe_fds[1];
  options.stderr_fd = pipe_fds[1];
  const process::StartResult started = process::Start(program.string(), args, options);
  close(input);
  close(pipe_fds[1]);  // from now on only the child holds the write end
  if (started.error != 0) {
    close(pipe_fds[0]);
    result.error = started.error;
    return result;
  }

  const bool ended_output = ReadUntilEnd(pipe_fds[0], deadline, result);
  close(pipe_fds[0]);
  std::optional<int> status;
  if (ended_output) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    status = started.child.WaitFor(std::max(left, std::chrono::milliseconds(0)));
  }
  if (!status) {
    result.timed_out = true;
    started.child.Signal(SIGKILL);
    status = started.child.Wait();
  }
  result.exit_code = *status;
  return result;
}

}  // namespace platform::sysinfo
