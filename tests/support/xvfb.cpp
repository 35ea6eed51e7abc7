#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {
namespace {

// Xvfb starts in well under a second; this only bounds a broken start.
constexpr int kStartPatienceMs = 60'000;
constexpr std::chrono::seconds kEndPatience(30);

// Reads the display number Xvfb writes once it accepts connections; empty when it ends first.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    text.append(buffer, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

XvfbServer::XvfbServer(dui::Size size) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.stdout_fd = pipe_fds[1];
  options.stderr_fd = null_fd;  // its start-up chatter
  std::string screen = std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
  // -noreset: the server keeps its state when the last client goes, between a test's programs.
  platform::process::StartResult started = platform::process::Start(
      "Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, options);
  close(pipe_fds[1]);
  if (null_fd >= 0) close(null_fd);
  if (!started.child.valid()) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start Xvfb (is the xvfb package installed?)");
  }
  child_ = std::move(started.child);
  std::string number = ReadDisplayNumber(pipe_fds[0]);
  close(pipe_fds[0]);
  if (number.empty()) {
    child_.Signal(SIGKILL);
    child_.Wait();
    throw std::runtime_error("Xvfb named no display");
  }
  display_name_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  child_.Signal(SIGTERM);
  if (!child_.WaitFor(kEndPatience)) {
    child_.Signal(SIGKILL);
    child_.Wait();
  }
}

}  // namespace testsupport
