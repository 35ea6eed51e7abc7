#include "platform/sysinfo/command_lines.h"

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

enum class ReadEnd { kEndOfFile, kTimedOut, kStopped };

// Splits what arrives on `fd` into lines for `on_line` until end of file, the deadline or a
// false from `on_line`.
ReadEnd ReadLines(int fd, Clock::time_point deadline, size_t max_line,
                  const std::function<bool(std::string_view)>& on_line) {
  std::string line;
  bool overlong = false;  // the current line passed max_line: drop it up to its line feed
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ReadEnd::kTimedOut;
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return ReadEnd::kEndOfFile;  // cannot watch the pipe any more
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (!overlong && !line.empty() && !on_line(line)) return ReadEnd::kStopped;
      return ReadEnd::kEndOfFile;
    }
    std::string_view chunk(buffer, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!overlong) {
        if (line.size() + piece.size() > max_line) {
          overlong = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (!overlong && !on_line(line)) return ReadEnd::kStopped;
      line.clear();
      overlong = false;
    }
  }
}

}  // namespace

LineCommandResult RunCommandLines(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout, size_t max_line,
                                  const std::function<bool(std::string_view line)>& on_line) {
  LineCommandResult result;
  if (!program.is_absolute()) {
    result.error = EINVAL;
    return result;
  }
  const Clock::time_point deadline = Clock::now() + timeout;

  const int input = open("/dev/null", O_RDWR | O_CLOEXEC);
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
  options.stderr_fd = input;
  const process::StartResult started = process::Start(program.string(), args, options);
  close(input);
  close(pipe_fds[1]);  // from now on only the child holds the write end
  if (started.error != 0) {
    close(pipe_fds[0]);
    result.error = started.error;
    return result;
  }

  const ReadEnd end = ReadLines(pipe_fds[0], deadline, max_line, on_line);
  close(pipe_fds[0]);
  std::optional<int> status;
  if (end == ReadEnd::kEndOfFile) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    status = started.child.WaitFor(std::max(left, std::chrono::milliseconds(0)));
    if (!status) result.timed_out = true;
  } else {
    result.timed_out = end == ReadEnd::kTimedOut;
    result.stopped = end == ReadEnd::kStopped;
  }
  if (!status) {
    started.child.Signal(SIGKILL);
    status = started.child.Wait();
  }
  result.exit_code = *status;
  return result;
}

}  // namespace platform::sysinfo
