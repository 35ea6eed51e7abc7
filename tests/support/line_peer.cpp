/*
 * Runs a helper program over two pipes: lines written to to_peer_ reach its standard input, and
 * its output is read from from_peer_ into buffer_, which is then split into lines. Finish ends the
 * input, waits for the child and forgets it, so calling Finish, Kill or the destructor again only
 * closes what is still open.
 */
#include "tests/support/line_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

constexpr int kAnswerPatienceMs = 120'000;
constexpr std::chrono::minutes kEndPatience(2);

// Setting fd to -1 makes a second call a no-op, as when Finish runs and then the destructor.
void ClosePipe(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

LinePeer::LinePeer(const std::string& program, const std::vector<std::string>& args,
                   platform::process::StartOptions options) {
  // A peer that has ended must show up as an error from Send, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe2 failed");
  }
  options.stdin_fd = input[0];
  options.stdout_fd = output[1];
  platform::process::StartResult started = platform::process::Start(program, args, options);
  // The child's ends are closed here, so from_peer_ reads end of file once the child exits, and
  // closing to_peer_ gives the child the end of its input.
  close(input[0]);
  close(output[1]);
  to_peer_ = input[1];
  from_peer_ = output[0];
  if (!started.child.valid()) {
    // On a failed start both of our ends are closed before the throw, because the destructor does
    // not run for a constructor that throws.
    ClosePipe(to_peer_);
    ClosePipe(from_peer_);
    throw std::runtime_error("cannot start " + program);
  }
  child_ = std::move(started.child);
}

LinePeer::~LinePeer() {
  Finish();
  ClosePipe(from_peer_);
}

void LinePeer::Send(std::string_view command) {
  std::string line(command);
  line += '\n';
  size_t done = 0;
  // write may take only part of the line; the loop goes on until every byte is sent. With SIGPIPE
  // ignored, a peer that has ended makes write fail, and Send throws.
  while (done < line.size()) {
    const ssize_t n = write(to_peer_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer does not take commands any more");
    done += static_cast<size_t>(n);
  }
}

std::string LinePeer::Receive() {
  for (;;) {
    // Any text after the newline stays in buffer_ for the next call. The line returned has no
    // newline.
    if (size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd ready{from_peer_, POLLIN, 0};
    const int polled = poll(&ready, 1, kAnswerPatienceMs);
    if (polled < 0 && errno == EINTR) continue;
    // poll returning 0 means the wait ran out.
    if (polled <= 0) throw std::runtime_error("no answer from the peer");
    char chunk[256];
    const ssize_t n = read(from_peer_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer ended without answering");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string LinePeer::Ask(std::string_view command) {
  Send(command);
  return Receive();
}

int LinePeer::Finish() {
  ClosePipe(to_peer_);
  if (!child_.valid()) return platform::process::kStatusUnknown;
  // Closing the input first gives a peer that reads until end of file the chance to exit on its
  // own before it is killed.
  std::optional<int> status = child_.WaitFor(kEndPatience);
  if (!status) {
    child_.Signal(SIGKILL);
    status = child_.Wait();
  }
  // Resetting child_ makes a later Finish or WaitFor return kStatusUnknown.
  child_ = {};
  return *status;
}

std::optional<int> LinePeer::WaitFor(std::chrono::milliseconds patience) const {
  if (!child_.valid()) return platform::process::kStatusUnknown;
  return child_.WaitFor(patience);
}

bool LinePeer::Signal(int signo) const { return child_.valid() && child_.Signal(signo); }

void LinePeer::Kill() {
  if (child_.valid()) child_.Signal(SIGKILL);
  // Finish reaps the killed child, so no zombie stays behind.
  Finish();
}

testing::AssertionResult AskAll(LinePeer& peer, const PeerSteps& steps) {
  for (const auto& [command, expected] : steps) {
    if (std::string answer = peer.Ask(command); answer != expected) {
      return testing::AssertionFailure() << command << " -> " << answer << ", not " << expected;
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace testsupport
