#include "platform/dui/x11/x11_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/dui/log.h"
#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"
#include "platform/dui/x11/native_window.h"

namespace dui::x11 {

X11Backend::X11Backend(const char* display_name)
    : connection_(Connection::Open(display_name)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) Log("x11 backend: eventfd failed: {}", std::strerror(errno));
  if (!connection_) Log("x11 backend: no display; windows cannot be shown");
}

X11Backend::~X11Backend() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::unique_ptr<NativeWindow> X11Backend::CreateWindow(const NativeWindowOptions& options, NativeEvents& events) {
  if (!connection_) {
    Log("x11 backend: window {} refused: no display", options.class_name);
    return nullptr;
  }
  return std::make_unique<NativeX11Window>(*connection_, windows_, options, events);
}

void X11Backend::WaitForEvents(std::optional<std::chrono::milliseconds> timeout) {
  if (connection_) {
    // Events Xlib has read already do not make the descriptor readable.
    if (XPending(connection_->display()) > 0) {
      DeliverPending();
      return;
    }
  }
  int wait_ms = -1;
  if (timeout) wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, INT_MAX));
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {connection_ ? ConnectionNumber(connection_->display()) : -1, POLLIN, 0}};
  // EINTR just ends this wait early; the loop waits again.
  if (poll(fds, connection_ ? 2 : 1, wait_ms) <= 0) return;
  if (fds[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
  }
  if (connection_ && fds[1].revents != 0) DeliverPending();
}

void X11Backend::Wake() {
  uint64_t one = 1;
  // A full counter (EAGAIN) is still a pending wake-up.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

std::optional<XWindow> X11Backend::FindWindowByClass(std::string_view class_name) const {
  if (!connection_) return std::nullopt;
  return FindTopLevelByClass(*connection_, class_name);
}

void X11Backend::ShowNormalAndRaise(XWindow window) const {
  if (connection_) x11::ShowNormalAndRaise(*connection_, window);
}

void X11Backend::DeliverPending() {
  Display* display = connection_->display();
  // A handler may run a nested loop that delivers the rest of the queue: each event is taken
  // from Xlib's queue before it is handled, and its window looked up afresh.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    auto window = windows_.find(event.xany.window);
    if (window != windows_.end()) {
      window->second->HandleEvent(event);
      continue;
    }
    // The root window's and other programs' windows' events, selected for an adopted dialog.
    for (const auto& [id, native] : windows_) native->HandleForeignEvent(event);
  }
}

}  // namespace dui::x11
