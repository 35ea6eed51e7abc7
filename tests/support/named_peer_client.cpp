#include "tests/support/named_peer_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

extern char** environ;

namespace testsupport {
namespace {

constexpr int kAnswerPatienceMs = 60'000;

void ClosePipe(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

NamedPeer::NamedPeer() {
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const std::string program = ZV_NAMED_PEER_PATH;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int err = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  to_peer_ = input[1];
  from_peer_ = output[0];
  if (err != 0) {
    pid_ = -1;
    ClosePipe(to_peer_);
    ClosePipe(from_peer_);
    throw std::runtime_error("cannot start " + program);
  }
}

NamedPeer::~NamedPeer() {
  Finish();
  ClosePipe(from_peer_);
}

void NamedPeer::Send(std::string_view command) {
  std::string line(command);
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(to_peer_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer does not take commands any more");
    done += static_cast<size_t>(n);
  }
}

std::string NamedPeer::Receive() {
  for (;;) {
    if (size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd ready{from_peer_, POLLIN, 0};
    const int polled = poll(&ready, 1, kAnswerPatienceMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) throw std::runtime_error("no answer from the peer");
    char chunk[256];
    const ssize_t n = read(from_peer_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer ended without answering");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string NamedPeer::Ask(std::string_view command) {
  Send(command);
  return Receive();
}

int NamedPeer::Finish() {
  ClosePipe(to_peer_);
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return status;
}

void NamedPeer::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  Finish();
}

}  // namespace testsupport
