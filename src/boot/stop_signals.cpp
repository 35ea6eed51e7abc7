#include "src/boot/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGINT};
// What the watcher's owner writes to end it; no signal has the number 0.
constexpr unsigned char kEndWatcher = 0;

std::atomic<bool> g_installed{false};
// Read end, write end; written once by InstallStopSignals before the handler is set.
int g_pipe[2] = {-1, -1};
// Set by the first stop signal. Only that one is written to the pipe, so the pipe never fills.
std::atomic<bool> g_stopping{false};

void RecordStopSignal(int signal) {
  const int saved_errno = errno;
  if (g_stopping.exchange(true)) {
    // Already stopping: the default action, once this handler has returned.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  } else {
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(g_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void InstallStopSignals() {
  if (g_installed.exchange(true)) return;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0 || ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    std::fprintf(stderr, "SIGTERM and SIGINT keep their default action: no pipe: %s\n", std::strerror(errno));
    return;
  }
  struct sigaction action {};
  action.sa_handler = &RecordStopSignal;
  // Interrupted system calls carry on; the two signals never interrupt each other's handler.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> on_signal) {
  if (g_pipe[0] < 0) return;
  thread_ = std::thread([on_signal = std::move(on_signal)] {
    for (;;) {
      unsigned char byte = kEndWatcher;
      const ssize_t n = ::read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kEndWatcher) return;
      on_signal(byte);
    }
  });
}

StopSignalWatcher::~StopSignalWatcher() {
  if (!thread_.joinable()) return;
  const unsigned char end = kEndWatcher;
  while (::write(g_pipe[1], &end, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}
