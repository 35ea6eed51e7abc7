#include "platform/desktop/folder_picker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/process/spawn.h"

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

FolderPick PickFolder() {
  FolderPick pick;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    pick.outcome = FolderPick::Outcome::kFailed;
    pick.start_error = errno;
    return pick;
  }
  process::StartOptions options;
  options.stdout_fd = pipe_fds[1];
  // A window the person sees: never with the installer's rights.
  options.as_desktop_user = true;
  const process::StartResult started = process::Start("zenity", {"--file-selection", "--directory"}, options);
  ::close(pipe_fds[1]);
  if (!started.child.valid()) {
    ::close(pipe_fds[0]);
    pick.outcome = FolderPick::Outcome::kFailed;
    pick.start_error = started.error;
    return pick;
  }
  std::string answer = ReadAnswer(pipe_fds[0]);
  ::close(pipe_fds[0]);
  pick.exit_code = started.child.Wait();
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
