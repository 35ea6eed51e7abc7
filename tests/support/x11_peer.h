#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dui/geometry.h"
#include "platform/dui/x11/x11_types.h"

namespace dui::x11 {
class Connection;
}

namespace testsupport {

using dui::x11::XWindow;

// What a top-level window tells the window system, read over another connection.
struct WindowFacts {
  std::string res_name;      // WM_CLASS, both parts
  std::string res_class;
  std::string caption;       // _NET_WM_NAME (UTF-8)
  bool undecorated = false;  // _MOTIF_WM_HINTS asks for no decorations
  std::string type;          // _NET_WM_WINDOW_TYPE, the atom's name
  XWindow transient_for = 0;
  dui::Rect rect;            // the window on the root window
  dui::Size min_size;        // WM_NORMAL_HINTS
  dui::Size max_size;
  int depth = 0;
  long pid = 0;              // _NET_WM_PID
  dui::Size icon_size;       // the first image of _NET_WM_ICON; empty without one
  bool viewable = false;
};

// A test's own connection to the X server: it stands for the person at the screen and for other
// programs. It reads what windows tell the window system, sends real input (XTest: the server
// routes it as it routes a mouse's), reads pixels back, and can stand in for a window manager
// or a compositing manager. One thread at a time (any thread: it is not the backend's
// connection). Every wait follows the server's events and gives up after kPatience.
class X11Peer {
 public:
  static constexpr std::chrono::seconds kPatience{60};

  // Throws std::runtime_error when the display cannot be opened.
  explicit X11Peer(const std::string& display_name);
  ~X11Peer();
  X11Peer(const X11Peer&) = delete;
  X11Peer& operator=(const X11Peer&) = delete;

  dui::x11::Connection& connection() { return *connection_; }

  // The first top-level window of that class, waiting for one to appear.
  std::optional<XWindow> WaitForWindow(std::string_view class_name);
  ::testing::AssertionResult WaitUntilViewable(XWindow window);
  ::testing::AssertionResult WaitUntilNotViewable(XWindow window);
  // Until the window's top-left corner is at `origin` on the root window.
  ::testing::AssertionResult WaitForOrigin(XWindow window, dui::Point origin);
  // Until `condition` holds, re-checked after each event from the server.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& condition, std::string_view what);

  WindowFacts Read(XWindow window);

  // Pointer input at points of the root window, with the left button.
  void Click(dui::Point point);
  void Drag(dui::Point from, dui::Point to);
  // WM_DELETE_WINDOW, as a window manager sends it when the user closes a window.
  void RequestClose(XWindow window);

  // Has the window (on top of the others) painted anew where it lies on the screen and waits
  // until its program has done so (Damage extension): a window of ours covers it for a moment,
  // and all it exposes must be drawn again. For a screenshot of another program's window, which
  // may still be drawing what it was last asked to show.
  ::testing::AssertionResult RepaintAndWait(XWindow window);

  // Reads the window's pixels from the server (XGetImage) and writes them as PNG.
  ::testing::AssertionResult Screenshot(XWindow window, const std::filesystem::path& path);
  // The same for `area` of the window (the root window: what the screen shows there).
  ::testing::AssertionResult ScreenshotOfArea(XWindow window, const dui::Rect& area, const std::filesystem::path& path);

  // Takes the screen's compositing-manager selection, as a compositor does.
  void ClaimCompositor();
  // Announces an EWMH window manager supporting `supported` (atom names), without managing
  // anything: the requests clients send to the window manager can then be read with
  // WaitForRequest.
  void ActAsWindowManager(const std::vector<std::string>& supported);
  // The next client message of that type sent to the root window.
  std::optional<std::vector<long>> WaitForRequest(std::string_view type, XWindow* window = nullptr);

 private:
  // Handles the events that have arrived, waiting at most until `deadline` for the first.
  void PumpUntil(std::chrono::steady_clock::time_point deadline);
  void Follow(XWindow window);

  std::unique_ptr<dui::x11::Connection> connection_;
  XWindow check_window_ = 0;
  struct RootMessage {
    unsigned long type;
    XWindow window;
    std::vector<long> data;
  };
  std::vector<RootMessage> messages_;
  int damage_event_base_ = -1;  // -1: the server has no Damage extension
  // RepaintAndWait: the window watched and which of its pixels have been drawn since.
  XWindow painted_window_ = 0;
  dui::Rect painted_area_;
  std::vector<bool> painted_;
  long unpainted_ = 0;
};

}  // namespace testsupport
