#include "platform/desktop/clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "platform/process/spawn.h"

namespace platform::desktop {

bool HasClipboardDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

int PutFileOnClipboard(int fd) {
  // xclip stays in the background serving the clipboard; with our standard output or error it
  // would hold them open, and a caller reading our output to its end would wait for it.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return errno;
  process::StartOptions options;
  options.stdin_fd = fd;
  options.stdout_fd = null_fd;
  options.stderr_fd = null_fd;
  const process::StartResult started = process::Start("xclip", {"-selection", "clipboard", "-i"}, options);
  ::close(null_fd);
  if (!started.child.valid()) return started.error;
  std::optional<int> status = started.child.WaitFor(std::chrono::seconds(10));
  if (!status) {
    started.child.Signal(SIGKILL);
    started.child.Wait();
    return ETIMEDOUT;
  }
  return *status;
}

}  // namespace platform::desktop
