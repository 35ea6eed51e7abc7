#include "platform/desktop/folder_picker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::desktop {
namespace {

constexpr int kCancelled = 1;

// Reads `fd` to its end; keeps at most kMaxPickerAnswer + 1 bytes, so that a longer answer shows.
std::string ReadAnswer(int fd) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, kMaxPickerAnswer + 1 - answer.size())));
  }
}

}  // namespace

FolderPicker::FolderPicker(const std::string& title) {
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
}

FolderPick FolderPicker::Wait() {
  FolderPick pick;
  if (!child_.valid()) {
    pick.outcome = FolderPick::Outcome::kFailed;
    pick.start_error = start_error_;
    return pick;
  }
  std::string answer = ReadAnswer(answer_fd_);
  pick.exit_code = child_.Wait();
  if (pick.exit_code == kCancelled) return pick;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (pick.exit_code != 0 || answer.empty() || answer.size() > kMaxPickerAnswer) {
    pick.outcome = FolderPick::Outcome::kFailed;
    return pick;
  }
  pick.outcome = FolderPick::Outcome::kChosen;
  pick.folder = answer;
  return pick;
}

}  // namespace platform::desktop
