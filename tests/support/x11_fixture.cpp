/*
 * Gives window tests on a private X server a capture of the toolkit's log and a fixture whose
 * constructor starts the server, sets DISPLAY, connects a peer and puts the X11 backend, wrapped
 * in UiTaskBackend, under a message loop. The user thread reaches the loop's windows only through
 * OnUi, which hands a task to the test's thread between its waits; it talks to the server itself
 * through peer_. StartUser and JoinUser share user_mutex_ and ui_done_, and whichever side
 * finishes first decides whether ReleaseUi must close the loop's windows. Screenshot helpers write
 * PNGs under ArtefactDir and compare them with frames the toolkit renders.
 */
#include "tests/support/x11_fixture.h"

#include <cairo.h>

#include <algorithm>

#include "platform/dui/frame.h"
#include "platform/dui/log.h"
#include "platform/dui/post.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"
#include "platform/dui/x11/native_window.h"
#include "tests/support/dui_driver.h"

namespace testsupport {

ToolkitLogCapture::ToolkitLogCapture() {
  // Appended under mutex_, since Lines may read the list from another thread at the same time.
  dui::SetLogSink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

// Installs an empty function, so the lambda capturing `this` is no longer the installed sink once
// the object is gone.
ToolkitLogCapture::~ToolkitLogCapture() { dui::SetLogSink({}); }

std::vector<std::string> ToolkitLogCapture::Lines() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller reads it without holding the lock while logging goes on.
  return lines_;
}

int ToolkitLogCapture::Count(std::string_view part) {
  std::vector<std::string> lines = Lines();
  // Counts lines containing `part`, not occurrences of it; an empty `part` matches every line.
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Members are built in their declaration order, not the order written here: log_ first so toolkit
// lines are captured from the start, then the server, then DISPLAY is set before peer_ opens its
// connection; loop_ comes last since it uses backend_, clock_ and skin_.
X11Test::X11Test(dui::Size screen)
    : xvfb_(screen),
      display_("DISPLAY", xvfb_.display_name()),
      peer_(xvfb_.display_name()),
      x11_(nullptr),
      backend_(x11_),
      skin_(dui::Skin::FromResource()),
      loop_(backend_, clock_, skin_) {}

// Joining before any member is destroyed keeps the user thread from using peer_ or loop_ after
// they are gone; a std::thread still joinable at destruction calls std::terminate.
X11Test::~X11Test() { JoinUser(); }

void X11Test::StartUser(std::function<void()> user) {
  user_ = std::thread([this, user = std::move(user)] {
    user();
    std::unique_lock lock(user_mutex_);
    // After a failure the thread does not wait: unless JoinUser has already run, windows are
    // released at once, so a modal run the user could not end fails the test instead of hanging
    // it.
    bool joined = ::testing::Test::HasFailure() ? ui_done_
                                                : ui_done_changed_.wait_for(lock, X11Peer::kPatience, [&] { return ui_done_; });
    lock.unlock();
    // Unlocked first so that a JoinUser on the test's thread is not held up for the whole wait
    // inside ReleaseUi.
    if (!joined) ReleaseUi();
  });
}

void X11Test::JoinUser() {
  {
    std::lock_guard lock(user_mutex_);
    // Set under the lock before notifying, so the user thread's wait cannot miss it.
    ui_done_ = true;
  }
  ui_done_changed_.notify_all();
  if (user_.joinable()) user_.join();
}

void X11Test::ReleaseUi() {
  // Unanswered when the test's thread runs no loop any more: then nothing needs releasing.
  backend_.RunOnUi(
      [this] {
        // Close code 0 for every window the loop holds, so any modal run on the test's thread
        // returns.
        for (dui::Window* window : loop_.Windows()) dui::PostClose(window->handle(), 0);
      },
      X11Peer::kPatience);
}

bool X11Test::OnUi(std::function<void()> task) {
  bool ran = backend_.RunOnUi(std::move(task), X11Peer::kPatience);
  // A task dropped unrun means the test's thread was not in a loop within the patience.
  EXPECT_TRUE(ran) << "the test's thread ran no loop to take the task";
  return ran;
}

namespace {

dui::x11::NativeX11Window* NativeOf(dui::Window& window) {
  return dynamic_cast<dui::x11::NativeX11Window*>(window.native());
}

}  // namespace

XWindow X11Test::Shown(std::string_view class_name) {
  const std::optional<XWindow> window = peer_.WaitForWindow(class_name);
  EXPECT_TRUE(window) << class_name;
  // 0 stands for no window; the expectation above has already failed the test.
  if (!window) return 0;
  EXPECT_TRUE(peer_.WaitUntilViewable(*window)) << class_name;
  return *window;
}

bool X11Test::Gone(std::string_view class_name) {
  // Checks once, without waiting or reading events; a caller that must wait for a window to close
  // repeats it.
  return !dui::x11::FindTopLevelByClass(peer_.connection(), class_name).has_value();
}

::testing::AssertionResult X11Test::ControlCentre(std::string_view class_name, std::string_view control,
                                                  dui::Point& on_root) {
  ::testing::AssertionResult result = ::testing::AssertionFailure() << "no loop ran the look-up";
  // Captures by reference: RunOnUi returns only after the task has run or been dropped unrun, so
  // `result` and `on_root` are not touched after this returns.
  OnUi([&] {
    dui::Window* window = loop_.FindWindowByClass(class_name);
    if (window == nullptr || NativeOf(*window) == nullptr) {
      result = ::testing::AssertionFailure() << "no open window of class " << class_name;
      return;
    }
    dui::Point centre;
    result = DuiDriver::ClickPoint(*window, control, centre);
    dui::Point origin = NativeOf(*window)->ClientOriginOnRoot();
    // The client origin on the root plus the control's centre in the window: origin (100,50) and
    // centre (20,10) give (120,60).
    on_root = {origin.x + centre.x, origin.y + centre.y};
  });
  return result;
}

::testing::AssertionResult X11Test::ClientArea(std::string_view class_name, dui::Rect& on_root) {
  ::testing::AssertionResult result = ::testing::AssertionFailure() << "no loop ran the look-up";
  OnUi([&] {
    dui::Window* window = loop_.FindWindowByClass(class_name);
    if (window == nullptr || NativeOf(*window) == nullptr) {
      result = ::testing::AssertionFailure() << "no open window of class " << class_name;
      return;
    }
    dui::Point origin = NativeOf(*window)->ClientOriginOnRoot();
    // Left, top, right, bottom on the root: origin (100,50) and size 300x200 give
    // {100,50,400,250}.
    on_root = {origin.x, origin.y, origin.x + window->size().width, origin.y + window->size().height};
    result = ::testing::AssertionSuccess();
  });
  return result;
}

::testing::AssertionResult X11Test::ClickControl(std::string_view class_name, std::string_view control) {
  dui::Point point;
  ::testing::AssertionResult clickable = ControlCentre(class_name, control, point);
  // No click is sent when the window or control cannot be found or the click is refused.
  if (!clickable) return clickable;
  peer_.Click(point);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult X11Test::Screenshot(XWindow window, std::string_view class_name) {
  // The file is named after `class_name` whatever the window's real class.
  return peer_.Screenshot(window, ArtefactDir() / (std::string(class_name) + ".png"));
}

cairo_surface_t* X11Test::ScreenshotOfScreen(const dui::Rect& area, std::string_view name) {
  const std::filesystem::path path = ArtefactDir() / (std::string(name) + ".png");
  // Taken from the root window, so `area` is in screen coordinates and covers whatever windows lie
  // there.
  const ::testing::AssertionResult written = peer_.ScreenshotOfArea(peer_.connection().root(), area, path);
  EXPECT_TRUE(written) << name;
  if (!written) return nullptr;
  // The file just written is read back, so the returned surface holds exactly what was saved.
  cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "cannot read back " << path;
    cairo_surface_destroy(shot);
    return nullptr;
  }
  return shot;
}

cairo_surface_t* X11Test::ExpectScreenshotShowsFrame(std::string_view class_name, XWindow window,
                                                     std::string_view shot_name) {
  // Without a shot name, the file takes the class name.
  if (shot_name.empty()) shot_name = class_name;
  EXPECT_TRUE(Screenshot(window, shot_name));
  const std::filesystem::path path = ArtefactDir() / (std::string(shot_name) + ".png");
  // Read even when Screenshot failed: a missing or unreadable file then ends here with a failure
  // of its own.
  cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "no screenshot of " << class_name;
    cairo_surface_destroy(shot);
    return nullptr;
  }
  cairo_surface_t* frame = nullptr;
  bool with_alpha = false;
  OnUi([&] {
    dui::Window* shown = loop_.FindWindowByClass(class_name);
    if (shown == nullptr) return;
    // RenderFrame runs on the UI thread; the surface it returns is destroyed at the end of this
    // method.
    frame = shown->RenderFrame();
    with_alpha = shown->native()->HasAlpha();
  });
  if (frame == nullptr) {
    ADD_FAILURE() << "no open window of class " << class_name;
    // The screenshot is still returned, for the caller to destroy.
    return shot;
  }
  EXPECT_EQ(cairo_image_surface_get_width(frame), cairo_image_surface_get_width(shot)) << class_name;
  EXPECT_EQ(cairo_image_surface_get_height(frame), cairo_image_surface_get_height(shot)) << class_name;
  int differing = 0;
  // Sizes were checked above; only the overlap is compared, so a size mismatch cannot read past
  // either image.
  const int width = std::min(cairo_image_surface_get_width(frame), cairo_image_surface_get_width(shot));
  const int height = std::min(cairo_image_surface_get_height(frame), cairo_image_surface_get_height(shot));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t want = Pixel(frame, x, y);
      // The alpha byte sits in the top 8 bits of ARGB32: without window alpha, a frame pixel such
      // as 0x80ff0000 is skipped, since the server shows it differently.
      if (!with_alpha && want >> 24 != 0xff) continue;
      if (Pixel(shot, x, y) != want) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << class_name << ": pixels that differ from the toolkit's frame";
  cairo_surface_destroy(frame);
  return shot;
}

uint32_t X11Test::Pixel(cairo_surface_t* image, int x, int y) {
  // Rows are found through the stride, which may exceed width times 4 bytes.
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                      static_cast<size_t>(y) * cairo_image_surface_get_stride(image));
  return row[x];
}

// A macro that must be defined when this file is compiled.
std::filesystem::path X11Test::ArtefactDir() { return ZV_X11_ARTEFACT_DIR; }

}  // namespace testsupport
