/*
 * Starts a program given by absolute path with standard input on /dev/null and its output on one
 * pipe, then hands what it writes to a callback until end of file, a time-out or a false from the
 * callback. ReadOutput reads the pipe against one deadline, which is fixed before the program
 * starts. RunCommandStreaming uses how reading ended to choose between waiting for a normal exit
 * and killing the child. Once the child has started, its status is collected before returning.
 */
#include "platform/sysinfo/command_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/process/spawn.h"

namespace platform::sysinfo {
namespace {

using Clock = std::chrono::steady_clock;

enum class ReadEnd { kEndOfFile, kTimedOut, kStopped };

// Hands what arrives on `fd` to `on_output` until end of file, the deadline or a false from
// `on_output`.
ReadEnd ReadOutput(int fd, Clock::time_point deadline,
                   const std::function<bool(std::string_view)>& on_output) {
  char buffer[65536];
  for (;;) {
    // Rounding up means a deadline 0.3 ms away still gives poll a 1 ms wait instead of 0, which
    // would spin; only a deadline reached or passed ends the loop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ReadEnd::kTimedOut;
    pollfd watch{fd, POLLIN, 0};
    // poll takes an int of milliseconds, so very long time-outs are clamped.
    const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) break;  // cannot watch the pipe any more: stop reading
    // An interrupted poll or a poll time-out loops back, so the deadline check above decides.
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (!on_output(std::string_view(buffer, static_cast<size_t>(n)))) return ReadEnd::kStopped;
  }
  // End of file, or a failed poll or read, sends the closing empty piece; a false for it still
  // counts as a stop.
  return on_output(std::string_view()) ? ReadEnd::kEndOfFile : ReadEnd::kStopped;
}

}  // namespace

StreamedCommandResult RunCommandStreaming(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout, OutputStreams streams,
                                          const std::function<bool(std::string_view piece)>& on_output) {
  StreamedCommandResult result;
  if (!program.is_absolute()) {
    result.error = EINVAL;
    return result;
  }
  const Clock::time_point deadline = Clock::now() + timeout;

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    result.error = errno;
    return result;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = errno;
    close(null_fd);
    return result;
  }
  process::StartOptions options;
  options.stdin_fd = null_fd;
  options.stdout_fd = pipe_fds[1];
  options.stderr_fd = streams == OutputStreams::kStdoutAndStderr ? pipe_fds[1] : null_fd;
  const process::StartResult started = process::Start(program.string(), args, options);
  close(null_fd);
  // Without closing the parent's copy, read would never see end of file and every run would end by
  // time-out.
  close(pipe_fds[1]);  // from now on only the child holds the write end
  if (started.error != 0) {
    close(pipe_fds[0]);
    result.error = started.error;
    return result;
  }

  const ReadEnd end = ReadOutput(pipe_fds[0], deadline, on_output);
  close(pipe_fds[0]);
  std::optional<int> status;
  if (end == ReadEnd::kEndOfFile) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Output can close before the child exits, so the wait gets only what is left of the same
    // deadline; an empty status is counted as a time-out.
    status = started.child.WaitFor(std::max(left, std::chrono::milliseconds(0)));
    if (!status) result.timed_out = true;
  } else {
    result.timed_out = end == ReadEnd::kTimedOut;
    result.stopped = end == ReadEnd::kStopped;
  }
  // Every path without a status ends in SIGKILL and a blocking Wait, so the killed child is
  // reaped.
  if (!status) {
    started.child.Signal(SIGKILL);
    status = started.child.Wait();
  }
  result.exit_code = *status;
  return result;
}

}  // namespace platform::sysinfo
