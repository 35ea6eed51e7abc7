/*
 * Runs zenity as a child process and collects its standard output through a pipe, while an eventfd
 * lets Close wake Wait's poll from another thread. The constructor makes both descriptors and
 * starts the process; any failure leaves child_ invalid, with its errno in start_error_. Wait
 * reads the answer, reaps the child and turns exit code and answer into a FolderPick. Close sets
 * closed_, signals the eventfd, then sends SIGTERM and, if needed, SIGKILL.
 */
#include "platform/desktop/folder_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace platform::desktop {
namespace {

// Wait leaves the default outcome kCancelled for this exit code.
constexpr int kCancelled = 1;

}  // namespace

FolderPicker::FolderPicker(const std::string& title) {
  close_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (close_fd_ < 0) {
    start_error_ = errno;
    return;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    start_error_ = errno;
    return;
  }
  process::StartOptions options;
  options.stdout_fd = pipe_fds[1];
  // A window the person sees: never with the installer's rights.
  options.as_desktop_user = true;
  process::StartResult started =
      process::Start("zenity", {"--file-selection", "--directory", "--title", title}, options);
  ::close(pipe_fds[1]);
  if (!started.child.valid()) {
    ::close(pipe_fds[0]);
    start_error_ = started.error;
    return;
  }
  child_ = std::move(started.child);
  answer_fd_ = pipe_fds[0];
}

FolderPicker::~FolderPicker() {
  if (answer_fd_ >= 0) ::close(answer_fd_);
  if (close_fd_ >= 0) ::close(close_fd_);
}

bool FolderPicker::ReadAnswer(std::string& answer) {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{answer_fd_, POLLIN, 0}, {close_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than EINTR ends the read with what has been gathered, unless Close
      // has been called.
      return !closed_;  // the answer so far
    }
    // A signal from Close wins over answer data that is waiting at the same time.
    if (fds[1].revents != 0) return false;
    const ssize_t n = ::read(answer_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file, or a read error, ends the read as a normal answer.
    if (n <= 0) return true;
    // At most kMaxPickerAnswer + 1 bytes are kept, so that a longer answer shows.
    answer.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, kMaxPickerAnswer + 1 - answer.size())));
  }
}

FolderPick FolderPicker::Wait() {
  FolderPick pick;
  if (!child_.valid()) {
    pick.outcome = FolderPick::Outcome::kFailed;
    pick.start_error = start_error_;
    return pick;
  }
  std::string answer;
  // After Close the child is not waited for here, and exit_code stays 0.
  if (ReadAnswer(answer)) pick.exit_code = child_.Wait();
  if (closed_) {
    pick.outcome = FolderPick::Outcome::kClosed;
    return pick;
  }
  if (pick.exit_code == kCancelled) return pick;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  // An answer of 16384 characters plus its line end keeps 16385 bytes, which is 16384 once
  // trimmed, and is accepted. Anything longer fails with exit code 0.
  if (pick.exit_code != 0 || answer.empty() || answer.size() > kMaxPickerAnswer) {
    pick.outcome = FolderPick::Outcome::kFailed;
    return pick;
  }
  pick.outcome = FolderPick::Outcome::kChosen;
  pick.folder = answer;
  return pick;
}

FolderPicker::Closing FolderPicker::Close() {
  // Set before the eventfd write, so that Wait sees it once woken and reports kClosed.
  closed_ = true;
  if (close_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(close_fd_, &one, sizeof one);
  }
  // A failed SIGTERM is taken to mean the picker has ended already.
  if (!child_.valid() || !child_.Signal(SIGTERM)) return Closing::kNotRunning;
  if (child_.WaitFor(kTermWait)) return Closing::kTerminated;
  child_.Signal(SIGKILL);
  return child_.WaitFor(kKillWait) ? Closing::kKilled : Closing::kStillRunning;
}

}  // namespace platform::desktop
