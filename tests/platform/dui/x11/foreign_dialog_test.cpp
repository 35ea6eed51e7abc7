// The watch over another program's dialog, on an X server of the test's own: the program's
// connection (used on the test's thread, as the UI thread would), the dialog's program (the
// peer's connection) and, where a case needs one, a window manager. What the watch selects on a
// window is read back from the program's connection (its own event mask there).
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dui/x11/native_window.h"
#include "tests/support/openbox.h"
#include "tests/support/x11_fixture.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"
// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/foreign_dialog.h"

namespace {

using dui::x11::Connection;
using dui::x11::ForeignDialog;
using testsupport::XWindow;

constexpr auto kBound = std::chrono::seconds(60);  // generous: only a hang reaches it
// The dialog's process as its windows name it; no process needs to have it.
constexpr long kDialogPid = 3999999;
constexpr dui::Size kScreen{testsupport::XvfbServer::kWidth, testsupport::XvfbServer::kHeight};
constexpr dui::Size kOversized{1500, 1200};

// The owner window's events: none matters here.
class NoEvents : public dui::NativeEvents {
 public:
  void OnPointerMove(dui::Point) override {}
  void OnPointerPress(dui::Point) override {}
  void OnPointerRelease(dui::Point) override {}
  void OnPointerLeave() override {}
  void OnCloseRequest() override {}
  void OnExposed() override {}
  void OnShowStateChanged(dui::ShowState) override {}
  bool IsDragArea(dui::Point) override { return false; }
};

class ForeignDialogTest : public testing::Test {
 protected:
  // The program's connection's own event mask on the window.
  long OwnMask(XWindow window) {
    XWindowAttributes attributes{};
    EXPECT_NE(XGetWindowAttributes(ours_->display(), window, &attributes), 0);
    return attributes.your_event_mask;
  }
  // Every client's event masks on the window together.
  long AllMasks(XWindow window) {
    XWindowAttributes attributes{};
    EXPECT_NE(XGetWindowAttributes(peer_.connection().display(), window, &attributes), 0);
    return attributes.all_event_masks;
  }

  // A top-level window of the dialog's program (pid `pid`), not shown yet.
  XWindow MakeWindow(dui::Size size, long pid = kDialogPid) {
    Connection& other = peer_.connection();
    const XWindow window = XCreateSimpleWindow(other.display(), other.root(), 0, 0, static_cast<unsigned>(size.width),
                                               static_cast<unsigned>(size.height), 0, 0, 0);
    other.WriteLongs(window, other.atoms().net_wm_pid, XA_CARDINAL, {static_cast<unsigned long>(pid)});
    XSync(other.display(), False);
    return window;
  }
  void Map(XWindow window) {
    XMapWindow(peer_.connection().display(), window);
    XSync(peer_.connection().display(), False);
  }

  // Hands the program's connection's events to the watch as the backend would (those of our own
  // windows aside) until `done` holds; what the watch asked is with the server then.
  ::testing::AssertionResult DeliverUntil(ForeignDialog& dialog, const std::function<bool()>& done) {
    Display* display = ours_->display();
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      XSync(display, False);
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (!table_.contains(event.xany.window)) dialog.HandleEvent(event);
      }
      XSync(display, False);
      if (done()) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= deadline) return ::testing::AssertionFailure() << "gave up waiting";
      pollfd ready{ConnectionNumber(display), POLLIN, 0};
      poll(&ready, 1, 100);
    }
  }
  void Deliver(ForeignDialog& dialog) { ASSERT_TRUE(DeliverUntil(dialog, [] { return true; })); }
  bool Attached(XWindow window) { return peer_.Read(window).transient_for == owner_.id(); }
  dui::Size SizeOf(XWindow window) {
    const dui::Rect rect = peer_.Read(window).rect;
    return {rect.Width(), rect.Height()};
  }

  testsupport::ToolkitLogCapture log_;
  testsupport::XvfbServer xvfb_{kScreen};
  testsupport::X11Peer peer_{xvfb_.display_name()};
  std::unique_ptr<Connection> ours_ = Connection::Open(xvfb_.display_name().c_str());
  dui::x11::WindowTable table_;
  NoEvents events_;
  dui::x11::NativeX11Window owner_{*ours_, table_, {"zerivivo_install", "owner", {664, 480}, {}, 0, nullptr}, events_};
};

// Looking for the dialog adds to what the program selects on the root window; once found, only
// the dialog's own structure events are selected, never those of another program's windows
// framed meanwhile; at the end every mask is as the watch found it. No X error on the way.
TEST_F(ForeignDialogTest, TheWatchSelectsOnlyWhatItNeedsAndGivesEveryMaskBack) {
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare server");
    std::unique_ptr<testsupport::Openbox> openbox;
    if (managed) {
      // Fails the test itself when openbox is there but does not come up.
      openbox = testsupport::Openbox::Start(peer_);
      if (!openbox) GTEST_SKIP() << "openbox is not installed or did not come up";
    }
    // Another part of the program has its own use for the root window's events.
    const XWindow root = ours_->root();
    constexpr long kProgramsRootMask = PropertyChangeMask | ColormapChangeMask;
    XSelectInput(ours_->display(), root, kProgramsRootMask);
    XSync(ours_->display(), False);
    const long all_on_root = AllMasks(root);
    const XWindow dialog_window = MakeWindow({400, 300});
    const XWindow other_window = MakeWindow({200, 100}, kDialogPid + 1);
    {
      ForeignDialog dialog(*ours_, table_, owner_, kDialogPid);
      EXPECT_EQ(OwnMask(root), kProgramsRootMask | SubstructureNotifyMask);
      // Another program's window shows (and is framed) while the watch looks.
      Map(other_window);
      ASSERT_TRUE(peer_.WaitUntilViewable(other_window));
      Deliver(dialog);
      EXPECT_FALSE(Attached(other_window));
      Map(dialog_window);
      ASSERT_TRUE(DeliverUntil(dialog, [&] { return Attached(dialog_window); }));
      EXPECT_EQ(OwnMask(root), kProgramsRootMask) << "no longer looking";
      EXPECT_EQ(OwnMask(dialog_window), StructureNotifyMask);
      EXPECT_EQ(OwnMask(other_window), 0) << "another program's window is not watched";
    }
    EXPECT_EQ(OwnMask(root), kProgramsRootMask);
    EXPECT_EQ(OwnMask(dialog_window), 0);
    EXPECT_EQ(AllMasks(root), all_on_root);
    EXPECT_EQ(log_.Count("X error"), 0) << testing::PrintToString(log_.Lines());
    XDestroyWindow(peer_.connection().display(), dialog_window);
    XDestroyWindow(peer_.connection().display(), other_window);
    XSelectInput(ours_->display(), root, NoEventMask);
  }
}

// A dialog larger than the screen is fitted; when its program sizes it again, it is fitted again.
// A window manager that refuses the size (keeping a minimum of its own) answers each request
// with the size unchanged: the same size is not asked for again.
TEST_F(ForeignDialogTest, AnOversizedDialogIsFittedOnceAndARefusedSizeIsNotAskedAgain) {
  const XWindow fitted = MakeWindow(kOversized);
  {
    ForeignDialog dialog(*ours_, table_, owner_, kDialogPid);
    Map(fitted);
    ASSERT_TRUE(DeliverUntil(dialog, [&] { return Attached(fitted) && SizeOf(fitted) == kScreen; }));
    XResizeWindow(peer_.connection().display(), fitted, kOversized.width, kOversized.height);
    XSync(peer_.connection().display(), False);
    EXPECT_TRUE(DeliverUntil(dialog, [&] { return SizeOf(fitted) == kScreen; })) << "fitted again";
  }
  XDestroyWindow(peer_.connection().display(), fitted);

  // The window manager: every configure request is refused, as ICCCM has it, with a synthetic
  // ConfigureNotify of the window as it is.
  std::unique_ptr<Connection> manager = Connection::Open(xvfb_.display_name().c_str());
  Display* wm = manager->display();
  XSelectInput(wm, manager->root(), SubstructureRedirectMask);
  XSync(wm, False);
  const XWindow refused = MakeWindow(kOversized);
  std::vector<dui::Size> asked;
  const auto refuse_requests = [&] {
    XSync(wm, False);
    while (XPending(wm) > 0) {
      XEvent event;
      XNextEvent(wm, &event);
      if (event.type == MapRequest) XMapWindow(wm, event.xmaprequest.window);
      if (event.type != ConfigureRequest) continue;
      asked.push_back({event.xconfigurerequest.width, event.xconfigurerequest.height});
      XEvent unchanged{};
      unchanged.xconfigure.type = ConfigureNotify;
      unchanged.xconfigure.event = refused;
      unchanged.xconfigure.window = refused;
      unchanged.xconfigure.width = kOversized.width;
      unchanged.xconfigure.height = kOversized.height;
      XSendEvent(wm, refused, False, StructureNotifyMask, &unchanged);
    }
    XSync(wm, False);
  };
  ForeignDialog dialog(*ours_, table_, owner_, kDialogPid);
  Map(refused);
  ASSERT_TRUE(DeliverUntil(dialog, [&] {
    refuse_requests();
    return Attached(refused) && !asked.empty();
  }));
  for (int answer = 0; answer < 3; ++answer) {
    Deliver(dialog);
    refuse_requests();
  }
  EXPECT_EQ(asked, (std::vector<dui::Size>{kScreen})) << "asked once";
  EXPECT_EQ(SizeOf(refused), kOversized);
}

}  // namespace
