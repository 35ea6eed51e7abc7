#include "platform/desktop/clipboard.h"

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
  process::StartOptions options;
  options.stdin_fd = fd;
  const process::StartResult started = process::Start("xclip", {"-selection", "clipboard", "-i"}, options);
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
