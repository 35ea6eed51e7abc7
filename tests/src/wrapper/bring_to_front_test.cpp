/*
 * Tests BringWindowToFront twice: once on the headless backend, by reading the native window's
 * show state and raise count, and once on a real X server, by reading the stacking order of the
 * root window's children and the input focus. In the X11 test, the checks run in the StartUser
 * body, UI calls are made through OnUi, and RunModal drives the window's loop until Close(0) ends
 * it.
 */
#include "src/wrapper/bring_to_front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "tests/support/dui_driver.h"
#include "tests/support/fake_clock.h"
#include "tests/support/x11_fixture.h"
// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

#include "platform/dui/x11/connection.h"

namespace {

// A window of the given class over one of the skin's layouts.
class StandIn : public dui::Window {
 public:
  // The default class is the one the X11 test finds with Shown("zerivivo_install").
  explicit StandIn(std::string class_name = "zerivivo_install") : class_name_(std::move(class_name)) {}
  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return "quorbel_install_messagebox.xml"; }

 private:
  std::string class_name_;
};

TEST(BringWindowToFront, ShowsAHiddenOrMinimisedWindowAndRaisesIt) {
  dui::HeadlessBackend backend;
  testsupport::FakeClock clock;
  dui::MessageLoop loop(backend, clock, dui::Skin::FromResource());
  StandIn window;
  ASSERT_TRUE(window.Create(dui::kNoWindow, "BriselPavoli", false));
  const dui::HeadlessBackend::Window& native = testsupport::DuiDriver::Native(window);

  // The first call is on a window that was never shown: it must end in the normal state with one
  // raise.
  BringWindowToFront(window);
  EXPECT_EQ(native.state(), dui::ShowState::kNormal);
  EXPECT_EQ(native.raised(), 1);
  // The count reaching 2 shows that each call raises the window once, minimised or not.
  window.Minimise();
  BringWindowToFront(window);
  EXPECT_EQ(native.state(), dui::ShowState::kNormal);
  EXPECT_EQ(native.raised(), 2);
}

class BringWindowToFrontX11 : public testsupport::X11Test {
 protected:
  // Whether `upper` is stacked above `lower` among the root window's children.
  bool StackedAbove(testsupport::XWindow upper, testsupport::XWindow lower) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(peer_.connection().display(), peer_.connection().root(), &root, &parent, &children, &count);
    // XQueryTree lists the children from bottom to top, so a higher index means higher in the
    // stack.
    const std::vector<::Window> order(children, children + count);  // bottom to top
    // Xlib allocates the list, so it must be freed; it is null when there are no children.
    if (children) XFree(children);
    const auto at = [&](testsupport::XWindow window) { return std::find(order.begin(), order.end(), window) - order.begin(); };
    return at(upper) > at(lower);
  }
  testsupport::XWindow Focus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer_.connection().display(), &focus, &revert);
    return focus;
  }
};

TEST_F(BringWindowToFrontX11, PutsTheWindowAboveTheOthersWithTheFocusShownOrMinimised) {
  StandIn install;
  StandIn other("zerivivo_other");  // made later: above the install window
  ASSERT_TRUE(install.Create(dui::kNoWindow, "BriselPavoli", false));
  ASSERT_TRUE(other.Create(dui::kNoWindow, "other", false));
  install.Show();
  other.Show();
  StartUser([&] {
    const testsupport::XWindow install_x = Shown("zerivivo_install");
    const testsupport::XWindow other_x = Shown("zerivivo_other");
    ASSERT_NE(install_x, 0u);
    ASSERT_NE(other_x, 0u);
    // The order is checked before the call, so the later check proves that the call changed it.
    EXPECT_TRUE(StackedAbove(other_x, install_x));
    for (const bool minimised : {false, true}) {
      SCOPED_TRACE(minimised ? "minimised" : "shown");
      if (minimised) {
        OnUi([&] { install.Minimise(); });
        EXPECT_TRUE(peer_.WaitUntilNotViewable(install_x));
        // Raising the other window puts the install window below again, so the minimised pass
        // starts from the same order as the shown pass.
        OnUi([&] { other.Raise(); });
        EXPECT_TRUE(StackedAbove(other_x, install_x));
      }
      OnUi([&] { BringWindowToFront(install); });
      EXPECT_TRUE(peer_.Read(install_x).viewable);
      EXPECT_TRUE(StackedAbove(install_x, other_x));
      EXPECT_EQ(Focus(), install_x);
    }
    OnUi([&] { install.Close(0); });
  });
  // RunModal returns the 0 passed to Close; JoinUser then waits for the user-side checks to
  // finish.
  EXPECT_EQ(install.RunModal(), 0);
  JoinUser();
}

}  // namespace
