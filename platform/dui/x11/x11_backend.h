#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/dui/backend.h"
#include "platform/dui/x11/x11_types.h"

// The program's backend: one top-level X window per toolkit window (native_window.h).
//
// The program always makes one: with a display it shows windows; without one (no DISPLAY, or
// the server refuses us) it still runs the message loops (posts, timers) but refuses every
// window, so a window's Create fails at once; both are logged.
//
// Threads: everything on the thread of the loops that use it (Xlib is used there only), except
// Wake, which any thread may call.
namespace dui::x11 {

class Connection;
class NativeX11Window;

class X11Backend final : public Backend {
 public:
  // Connects to `display_name`; nullptr: the DISPLAY environment variable.
  explicit X11Backend(const char* display_name = nullptr);
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  bool connected() const { return connection_ != nullptr; }

  std::unique_ptr<NativeWindow> CreateWindow(const NativeWindowOptions& options, NativeEvents& events) override;
  // Waits on the X connection and the wake-up descriptor at once, then delivers the X events
  // that have arrived.
  void WaitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
  void Wake() override;

  // A top-level window of any program whose class is `class_name`, mapped or not; nullopt
  // without a display.
  std::optional<XWindow> FindWindowByClass(std::string_view class_name) const;
  // Shows a window of any program in its normal state, raised and focused.
  void ShowNormalAndRaise(XWindow window) const;

 private:
  void DeliverPending();

  std::unique_ptr<Connection> connection_;
  int wake_fd_ = -1;
  std::unordered_map<XWindow, NativeX11Window*> windows_;
};

}  // namespace dui::x11
