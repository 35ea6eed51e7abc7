/*
 * Tests the X11 backend against the fixture's X server. The window tests create windows from
 * layout fixtures on the test thread and then block in RunModal, while a second thread started by
 * StartUser waits for the windows, reads their properties through the peer connection, clicks,
 * drags or asks for a close. JoinUser after RunModal ends that thread, and calls on a window made
 * from the user thread go through OnUi. The last tests cover the class finder across processes and
 * window-manager frames, logging of X errors, and a backend with no display.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/dui/x11/x11_backend.h"
#include "tests/platform/dui/dui_fixture.h"
#include "tests/support/dui_window_peer_client.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/x11_fixture.h"
#include "utils/single_instance.h"
// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/dui/x11/connection.h"

namespace duitest {
namespace {

using testsupport::WindowFacts;
using testsupport::XWindow;

constexpr dui::Size kLayoutSize{400, 300};  // fixture_layout.xml
// The shadow's width on each side. It is only drawn under a compositor, where the window grows by
// twice this on each axis: 400x300 becomes 404x304.
constexpr int kLayoutShadow = 2;
constexpr dui::Size kBoxSize{464, 220};  // fixture_box.xml
// Not the installer's box class: the box tests keep their screenshot under that name.
constexpr char kBoxClass[] = "fixture_messagebox";

class X11BackendTest : public testsupport::X11Test {
 protected:
  // Makes a window from a layout and creates it as top-level, or as a box of owner. A failed
  // Create is only reported, so the test goes on. The hook maps three button names to close codes,
  // and those codes come back from RunModal. Clicks on other controls and notifications of other
  // types close nothing.
  std::unique_ptr<FixtureWindow> Open(const std::string& layout, const std::string& class_name,
                                      const std::string& caption, dui::WindowHandle owner = dui::kNoWindow) {
    auto window = std::make_unique<FixtureWindow>(layout, class_name, clock_);
    EXPECT_TRUE(window->Create(owner, caption, false)) << layout;
    // The hook keeps the raw pointer because the unique_ptr moves to the caller. Moving it does
    // not change the window's address.
    FixtureWindow* raw = window.get();
    // The buttons close their window with the codes the installer's boxes use.
    window->on_notify = [raw](const dui::Notification& n) {
      if (n.type != dui::NotifyType::kClick) return;
      if (n.sender->name() == "confirm_btn") raw->Close(1);
      if (n.sender->name() == "cancel_btn") raw->Close(2);
      if (n.sender->name() == "close_btn") raw->Close(8);
    };
    return window;
  }

  // Shifting off the low 24 bits leaves the top byte, which is alpha in cairo's ARGB32 layout.
  static uint32_t Alpha(cairo_surface_t* image, int x, int y) { return Pixel(image, x, y) >> 24; }
};

// Places size in the middle of area, with integer division dropping half pixels. For example, area
// {0, 0, 1024, 768} and size 400x300 give (312, 234).
dui::Point Centred(const dui::Rect& area, dui::Size size) {
  return {area.left + (area.Width() - size.width) / 2, area.top + (area.Height() - size.height) / 2};
}

TEST_F(X11BackendTest, ABoxTellsTheWindowSystemWhatItIsSitsOnItsOwnerAndClosesWithTheButtonClicked) {
  auto owner = Open("fixture_layout.xml", "zerivivo_install", "安装 BriselPavoli");
  ASSERT_TRUE(owner->SetIcon(101));
  owner->Centre();
  owner->Show();
  auto box = Open("fixture_box.xml", kBoxClass, "下载提示", owner->handle());
  box->Centre();

  // This runs while the test thread is inside box->RunModal below, so the modal loop is pumping
  // while the checks run.
  StartUser([&] {
    XWindow owner_x = Shown("zerivivo_install");
    XWindow box_x = Shown(kBoxClass);
    ASSERT_NE(owner_x, 0u);
    ASSERT_NE(box_x, 0u);
    WindowFacts o = peer_.Read(owner_x);
    WindowFacts b = peer_.Read(box_x);

    EXPECT_EQ(o.res_name, "zerivivo_install");
    EXPECT_EQ(o.res_class, "zerivivo_install");
    EXPECT_EQ(o.caption, "安装 BriselPavoli");
    EXPECT_TRUE(o.undecorated);
    EXPECT_EQ(o.type, "_NET_WM_WINDOW_TYPE_NORMAL");
    // A window made with no owner has no transient-for window.
    EXPECT_EQ(o.transient_for, 0u);
    EXPECT_EQ(o.icon_size, (dui::Size{32, 32}));
    EXPECT_EQ(o.pid, getpid());
    // No compositing manager: the default visual, and the window is the client area alone.
    EXPECT_EQ(o.depth, 24);
    EXPECT_EQ((dui::Size{o.rect.Width(), o.rect.Height()}), kLayoutSize);
    // Minimum and maximum equal the layout size, so the window cannot be resized.
    EXPECT_EQ(o.min_size, kLayoutSize);
    EXPECT_EQ(o.max_size, kLayoutSize);
    dui::Rect screen{0, 0, testsupport::XvfbServer::kWidth, testsupport::XvfbServer::kHeight};
    EXPECT_EQ((dui::Point{o.rect.left, o.rect.top}), Centred(screen, kLayoutSize));

    EXPECT_EQ(b.res_name, kBoxClass);
    EXPECT_EQ(b.res_class, kBoxClass);
    EXPECT_EQ(b.caption, "下载提示");
    EXPECT_TRUE(b.undecorated);
    EXPECT_EQ(b.type, "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_EQ(b.transient_for, owner_x);
    EXPECT_EQ((dui::Size{b.rect.Width(), b.rect.Height()}), kBoxSize);
    EXPECT_EQ(b.min_size, kBoxSize);
    EXPECT_EQ(b.max_size, kBoxSize);
    // The box is centred on its owner's rectangle, not on the screen.
    EXPECT_EQ((dui::Point{b.rect.left, b.rect.top}), Centred(o.rect, kBoxSize));

    cairo_surface_destroy(ExpectScreenshotShowsFrame(kBoxClass, box_x));

    // The owner takes no input while its box runs: its close button does nothing.
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
    EXPECT_TRUE(ClickControl(kBoxClass, "confirm_btn"));
    // The thread waits for the box to be gone before it ends, which lets RunModal return.
    EXPECT_TRUE(peer_.WaitUntil([&] { return Gone(kBoxClass); }, "the box to go"));
  });
  EXPECT_EQ(box->RunModal(), 1);
  JoinUser();
  // The click on the owner's close button had no effect: the owner is still alive and recorded no
  // click.
  EXPECT_TRUE(owner->IsAlive());
  EXPECT_TRUE(owner->Clicks().empty());
  EXPECT_EQ(box->Clicks(), std::vector<std::string>{"confirm_btn"});
}

TEST_F(X11BackendTest, ACaptionDragMovesTheWindowWithThePointer) {
  auto window = Open("fixture_layout.xml", "zerivivo_install", "drag");
  window->Centre();
  window->Show();
  StartUser([&] {
    XWindow x = Shown("zerivivo_install");
    ASSERT_NE(x, 0u);
    cairo_surface_destroy(ExpectScreenshotShowsFrame("zerivivo_install", x));
    dui::Rect before = peer_.Read(x).rect;
    // On the title label of the 40-pixel caption: no button there.
    dui::Point grip{before.left + 100, before.top + 20};
    peer_.Drag(grip, {grip.x + 60, grip.y + 40});
    // With no window manager, the backend moves the window itself by the drag's offset of (60,
    // 40).
    EXPECT_TRUE(peer_.WaitForOrigin(x, {before.left + 60, before.top + 40}));
    // A press on a button of the caption clicks it instead.
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
  });
  EXPECT_EQ(window->RunModal(), 8);
  JoinUser();
}

TEST_F(X11BackendTest, TheWindowManagersCloseGoesToTheCloseHook) {
  auto window = Open("fixture_layout.xml", "zerivivo_install", "close");
  window->Show();
  StartUser([&] {
    XWindow x = Shown("zerivivo_install");
    ASSERT_NE(x, 0u);
    peer_.RequestClose(x);
  });
  // A close request from the window manager ends the loop with code 0, and the fixture counts it
  // once.
  EXPECT_EQ(window->RunModal(), 0);
  JoinUser();
  EXPECT_EQ(window->close_requests, 1);
}

TEST_F(X11BackendTest, WithoutAWindowManagerHidingAndMinimisingUnmapTheWindowAndShowingMapsIt) {
  auto window = Open("fixture_layout.xml", "zerivivo_install", "states");
  window->Show();
  StartUser([&] {
    XWindow x = Shown("zerivivo_install");
    ASSERT_NE(x, 0u);
    // Minimising and hiding are each tried, as pointers to members of dui::Window.
    for (auto [leave, name] : {std::pair{&dui::Window::Minimise, "minimised"}, {&dui::Window::Hide, "hidden"}}) {
      SCOPED_TRACE(name);
      // The init-capture copies the member pointer into the lambda instead of naming the
      // structured binding. The call runs on the UI thread.
      OnUi([&, leave = leave] { (window.get()->*leave)(); });
      EXPECT_TRUE(peer_.WaitUntilNotViewable(x));
      OnUi([&] { window->ShowNormal(); });
      EXPECT_TRUE(peer_.WaitUntilViewable(x));
    }
    // Starts as kHidden, so the check also fails if the lambda never ran.
    dui::ShowState state = dui::ShowState::kHidden;
    OnUi([&] { state = window->show_state(); });
    EXPECT_EQ(state, dui::ShowState::kNormal);
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
  });
  EXPECT_EQ(window->RunModal(), 8);
  JoinUser();
}

TEST_F(X11BackendTest, UnderAWindowManagerRaisingMovingAndMinimisingAreAskedOfIt) {
  // The peer advertises these two EWMH requests, so the backend sends them as client messages
  // instead of raising or moving the window itself.
  peer_.ActAsWindowManager({"_NET_ACTIVE_WINDOW", "_NET_WM_MOVERESIZE"});
  auto window = Open("fixture_layout.xml", "zerivivo_install", "managed");
  window->Centre();
  window->Show();
  window->Raise();
  StartUser([&] {
    XWindow x = Shown("zerivivo_install");
    ASSERT_NE(x, 0u);
    XWindow target = 0;
    std::optional<std::vector<long>> activate = peer_.WaitForRequest("_NET_ACTIVE_WINDOW", &target);
    ASSERT_TRUE(activate);
    EXPECT_EQ(target, x);
    EXPECT_EQ((*activate)[0], 2);  // on the user's behalf

    dui::Rect rect = peer_.Read(x).rect;
    dui::Point grip{rect.left + 100, rect.top + 20};
    peer_.Drag(grip, {grip.x + 60, grip.y + 40});
    std::optional<std::vector<long>> move = peer_.WaitForRequest("_NET_WM_MOVERESIZE", &target);
    ASSERT_TRUE(move);
    EXPECT_EQ(target, x);
    // The _NET_WM_MOVERESIZE data: root position of the press, direction 8 (move), button 1,
    // source 1 (application).
    EXPECT_EQ(*move, (std::vector<long>{grip.x, grip.y, 8, 1, 1}));  // move, left button, application
    EXPECT_EQ(peer_.Read(x).rect, rect);  // the window manager moves it, not we

    OnUi([&] { window->Minimise(); });
    std::optional<std::vector<long>> iconify = peer_.WaitForRequest("WM_CHANGE_STATE", &target);
    ASSERT_TRUE(iconify);
    EXPECT_EQ(target, x);
    // Minimising under a window manager is an ICCCM WM_CHANGE_STATE request for IconicState, not
    // an unmap.
    EXPECT_EQ((*iconify)[0], IconicState);
    peer_.RequestClose(x);
  });
  EXPECT_EQ(window->RunModal(), 0);
  JoinUser();
}

TEST_F(X11BackendTest, UnderACompositorTheWindowIsTranslucentAroundItsShadow) {
  // With a compositor present, the backend chooses a 32-bit visual and adds the shadow around the
  // client area.
  peer_.ClaimCompositor();
  auto window = Open("fixture_layout.xml", "zerivivo_install_argb", "argb");
  window->Centre();
  window->Show();
  StartUser([&] {
    XWindow x = Shown("zerivivo_install_argb");
    ASSERT_NE(x, 0u);
    WindowFacts facts = peer_.Read(x);
    EXPECT_EQ(facts.depth, 32);
    dui::Size with_shadow{kLayoutSize.width + 2 * kLayoutShadow, kLayoutSize.height + 2 * kLayoutShadow};
    EXPECT_EQ((dui::Size{facts.rect.Width(), facts.rect.Height()}), with_shadow);
    dui::Rect client;
    ASSERT_TRUE(ClientArea("zerivivo_install_argb", client));
    // The client area sits inside the shadow. That client area, not the larger window, is what
    // gets centred on the screen.
    EXPECT_EQ(client.left, facts.rect.left + kLayoutShadow);
    EXPECT_EQ(client.top, facts.rect.top + kLayoutShadow);
    dui::Rect screen{0, 0, testsupport::XvfbServer::kWidth, testsupport::XvfbServer::kHeight};
    EXPECT_EQ((dui::Point{client.left, client.top}), Centred(screen, kLayoutSize));

    cairo_surface_t* shot = ExpectScreenshotShowsFrame("zerivivo_install_argb", x);
    ASSERT_NE(shot, nullptr);
    // The corner pixel lies outside the rounded frame and its shadow, so it is fully transparent.
    // The centre is opaque, and the middle of the top edge is partly transparent shadow.
    EXPECT_EQ(Alpha(shot, 0, 0), 0u);  // outside the rounded corner
    EXPECT_EQ(Alpha(shot, with_shadow.width / 2, with_shadow.height / 2), 255u);
    EXPECT_GT(Alpha(shot, with_shadow.width / 2, 0), 0u);  // shadow
    EXPECT_LT(Alpha(shot, with_shadow.width / 2, 0), 255u);
    cairo_surface_destroy(shot);
    // Pointer positions are the client area's, shadow or not.
    EXPECT_TRUE(ClickControl("zerivivo_install_argb", "close_btn"));
  });
  EXPECT_EQ(window->RunModal(), 8);
  JoinUser();
}

TEST_F(X11BackendTest, AWindowOfAnotherProgramIsFoundByClassAndShownNormalRaisedAndFocused) {
  // The other program runs once with its window unmapped and once with it mapped.
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "mapped" : "unmapped");
    testsupport::DuiWindowPeer other("zerivivo_install", shown);
    std::string instance = shown ? "x11-test-shown" : "x11-test-hidden";
    EXPECT_EQ(other.Ask("hold-instance " + instance), "held");
    EXPECT_TRUE(utils::IsInstanceRunning(instance));
    std::optional<XWindow> found;
    // The finder is polled until the other program's window exists, and the assignment inside the
    // lambda keeps the result.
    ASSERT_TRUE(peer_.WaitUntil([&] { return (found = x11_.FindWindowByClass("zerivivo_install")).has_value(); },
                                "the other program's window"));
    WindowFacts facts = peer_.Read(*found);
    EXPECT_EQ(facts.res_class, "zerivivo_install");
    EXPECT_NE(facts.pid, getpid());
    // Searching for a longer class that merely begins with the window's class finds nothing.
    EXPECT_FALSE(x11_.FindWindowByClass("zerivivo_install_messagebox"));
    if (shown) {
      EXPECT_TRUE(peer_.WaitUntilViewable(*found));
    } else {
      EXPECT_EQ(other.Ask("state"), "hidden");
    }

    x11_.ShowNormalAndRaise(*found);
    EXPECT_TRUE(peer_.WaitUntilViewable(*found));
    // The other program's toolkit knows its window is shown, and paints it.
    EXPECT_EQ(other.Ask("wait-state normal"), "normal");
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer_.connection().display(), &focus, &revert);
    EXPECT_EQ(focus, *found);

    EXPECT_EQ(other.Ask("exit"), "bye");
    EXPECT_EQ(other.Finish(), 0);
    EXPECT_TRUE(peer_.WaitUntil([&] { return Gone("zerivivo_install"); }, "the other program's window to go"));
  }
}

TEST_F(X11BackendTest, TheFinderLooksInsideAWindowManagersFramesAndInItsClientList) {
  Display* display = peer_.connection().display();
  const XWindow root = peer_.connection().root();
  // Makes a 10x10 window under parent. Nesting these calls builds chains two and three levels
  // below root.
  const auto make = [&](XWindow parent) { return XCreateSimpleWindow(display, parent, 0, 0, 10, 10, 0, 0, 0); };
  // Another program's window inside a frame, as a reparenting window manager keeps it.
  const XWindow framed = make(make(root));
  // One deeper still, which only the window manager's client list names.
  const XWindow listed = make(make(make(root)));
  struct Row {
    XWindow window;
    std::string class_name;
  };
  for (Row row : {Row{framed, "zerivivo_framed"}, Row{listed, "zerivivo_listed"}}) {
    XClassHint hint{row.class_name.data(), row.class_name.data()};
    XSetClassHint(display, row.window, &hint);
  }
  // Syncing makes sure the server holds the class hints before the finder reads them over its own
  // connection.
  XSync(display, False);
  EXPECT_EQ(x11_.FindWindowByClass("zerivivo_framed"), framed);
  // The finder reaches a window two levels below root but not one three levels down. That one is
  // found only after _NET_CLIENT_LIST names it.
  EXPECT_FALSE(x11_.FindWindowByClass("zerivivo_listed"));
  peer_.connection().WriteLongs(root, peer_.connection().atoms().net_client_list, XA_WINDOW, {listed});
  XSync(display, False);
  EXPECT_EQ(x11_.FindWindowByClass("zerivivo_listed"), listed);
}

TEST_F(X11BackendTest, AnXErrorIsLoggedAndTheProgramGoesOn) {
  // A window found by class may be gone by the time it is shown.
  constexpr XWindow kGone = 0x3fffff;
  x11_.ShowNormalAndRaise(kGone);
  EXPECT_GE(log_.Count("X error: BadWindow"), 1);
  // Every logged X error names this resource, so no other X error happened.
  EXPECT_EQ(log_.Count(fmt::format("resource 0x{:x}", kGone)), log_.Count("X error"));
  // Creating a window afterwards shows that the error handler logged the error and did not end the
  // program.
  auto window = Open("fixture_layout.xml", "zerivivo_install", "after the error");
  EXPECT_TRUE(window->IsAlive());
}

TEST(X11BackendWithoutDisplay, RefusesWindowsButRunsItsLoops) {
  testsupport::ToolkitLogCapture log;
  // DISPLAY is unset for this scope, so the backend cannot connect.
  testsupport::ScopedVariable no_display("DISPLAY", std::nullopt);
  dui::x11::X11Backend backend;
  EXPECT_FALSE(backend.connected());
  EXPECT_FALSE(backend.FindWindowByClass("zerivivo_install"));
  dui::SystemClock clock;
  dui::MessageLoop loop(backend, clock, dui::Skin::FromResource());
  FixtureWindow window("fixture_box.xml", "zerivivo_install_messagebox", clock);
  EXPECT_FALSE(window.Create(dui::kNoWindow, "box", true));
  EXPECT_FALSE(window.IsAlive());
  // A window that was never created has no loop to run, so RunModal returns 0 at once.
  EXPECT_EQ(window.RunModal(), 0);  // returns at once
  EXPECT_EQ(log.Count("cannot open the X display"), 1);
  EXPECT_EQ(log.Count("window zerivivo_install_messagebox: the window system refused the window"), 1);

  // A wake-up from another thread ends a wait without a time-out.
  std::thread waker([&] { backend.Wake(); });
  backend.WaitForEvents(std::nullopt);
  waker.join();
  // With no events and no wake-up, a timed wait returns after its 1 ms.
  backend.WaitForEvents(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace duitest
