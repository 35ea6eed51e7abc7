#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dui/clock.h"
#include "platform/dui/geometry.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/x11/x11_backend.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/ui_task_backend.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dui {
class Skin;
class Window;
}  // namespace dui

namespace testsupport {

// The toolkit's log lines, kept for the test while the object lives.
class ToolkitLogCapture {
 public:
  ToolkitLogCapture();
  ~ToolkitLogCapture();
  ToolkitLogCapture(const ToolkitLogCapture&) = delete;
  ToolkitLogCapture& operator=(const ToolkitLogCapture&) = delete;

  std::vector<std::string> Lines();
  int Count(std::string_view part);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Toolkit windows on an X server of the test's own, through the program's backend (with
// DISPLAY pointing at that server, which programs the test starts inherit). The test's thread is
// the UI thread: it creates windows and runs them (RunModal, a box's Show). A second thread,
// started with StartUser, stands for the person at the screen: it looks and acts through
// peer_, its own connection, and through ClickControl.
class X11Test : public ::testing::Test {
 protected:
  // On a screen of `screen`.
  explicit X11Test(dui::Size screen = {XvfbServer::kWidth, XvfbServer::kHeight});
  ~X11Test() override;

  // Runs `user` on the user thread. Once it has returned, windows still open on the loop are
  // closed with code 0: at once when the test has failed, else when the test's thread has not
  // called JoinUser within the patience. So a modal run the user could not end fails the test
  // instead of hanging it.
  void StartUser(std::function<void()> user);
  // The test's thread is done with its windows: waits for the user thread to end.
  void JoinUser();

  // User thread. The top-level window of that class once it is on the screen; 0, failing the
  // test, when none comes.
  XWindow Shown(std::string_view class_name);
  // User thread. Whether no top-level window of that class is left.
  bool Gone(std::string_view class_name);
  // User thread. Presses and releases the left button with real X events at the centre of the
  // named control of the window of that class on this loop, refused as the headless driver's
  // Click refuses (DuiDriver::ClickPoint).
  ::testing::AssertionResult ClickControl(std::string_view class_name, std::string_view control);
  // User thread. The control's centre and the window's client area on the root window.
  ::testing::AssertionResult ControlCentre(std::string_view class_name, std::string_view control,
                                           dui::Point& on_root);
  ::testing::AssertionResult ClientArea(std::string_view class_name, dui::Rect& on_root);
  // User thread. Writes the window's pixels, read back from the server, to
  // ArtefactDir()/<class_name>.png.
  ::testing::AssertionResult Screenshot(XWindow window, std::string_view class_name);
  // User thread. Writes what the screen shows in `area` to ArtefactDir()/<name>.png and returns
  // it (the caller destroys it); nullptr, failing the test, when it cannot be read or written.
  cairo_surface_t* ScreenshotOfScreen(const dui::Rect& area, std::string_view name);
  // User thread. Writes the screenshot of the window of that class on this loop, shown as
  // `window`, and compares it with the frame the toolkit presents for it now: every pixel the
  // same, but, when the window has no alpha, those the frame does not paint opaque (shown at
  // full strength, or cut off). Returns the screenshot (the caller destroys it), nullptr on
  // failure. The file is named `shot_name` when one is given.
  cairo_surface_t* ExpectScreenshotShowsFrame(std::string_view class_name, XWindow window,
                                              std::string_view shot_name = {});
  // An ARGB32 image's pixel.
  static uint32_t Pixel(cairo_surface_t* image, int x, int y);
  // Runs `task` on the UI thread (UiTaskBackend::RunOnUi); false, failing the test, when no
  // loop took it in time.
  bool OnUi(std::function<void()> task);

  // <build dir>/artefacts/x11
  static std::filesystem::path ArtefactDir();

  ToolkitLogCapture log_;
  XvfbServer xvfb_;
  ScopedVariable display_;
  X11Peer peer_;
  dui::x11::X11Backend x11_;
  UiTaskBackend backend_;
  dui::SystemClock clock_;
  std::shared_ptr<const dui::Skin> skin_;
  dui::MessageLoop loop_;

 private:
  void ReleaseUi();

  std::thread user_;
  std::mutex user_mutex_;
  std::condition_variable ui_done_changed_;
  bool ui_done_ = false;
};

}  // namespace testsupport
