// The normal install window on an X server of the test's own, through the program's backend:
// the start card as the window system shows it (the screenshot is kept for a person to look
// at), the consent, the close button and the quit box clicked with real X input, and the real
// folder picker over the window, with and without a window manager.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "tests/support/openbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/x11_fixture.h"
#include "utils/client_paths.h"
// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"

namespace {

using testsupport::WindowFacts;
using testsupport::XWindow;

class InstallWindowX11 : public testsupport::X11Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    GlobalConfig::Instance().install_dir = "/opt/Zerivivo";
  }
};

TEST_F(InstallWindowX11, TheStartCardOnTheScreenAndAQuitWithRealClicks) {
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const std::optional<testsupport::XWindow> shown = peer_.WaitForWindow("zerivivo_install");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(peer_.WaitUntilViewable(*shown));
    const testsupport::WindowFacts facts = peer_.Read(*shown);
    EXPECT_EQ(facts.caption, "BriselPavoli");
    EXPECT_EQ((dui::Size{facts.rect.Width(), facts.rect.Height()}), (dui::Size{664, 480}));
    OnUi([] {});  // the loop has painted the shown window before it runs a task
    EXPECT_TRUE(Screenshot(*shown, "zerivivo_install"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "authorize_option"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
    ASSERT_TRUE(peer_.WaitForWindow("zerivivo_install_messagebox"));
    EXPECT_TRUE(ClickControl("zerivivo_install_messagebox", "confirm_btn"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(GlobalConfig::Instance().authorize_option) << "the consent was clicked";
  EXPECT_TRUE(std::filesystem::exists(ArtefactDir() / "zerivivo_install.png"));
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

// The app pull-up look as the window system shows it: the app's logo, name and tip and the app's
// install button; its screenshot is kept for a person to look at.
TEST_F(InstallWindowX11, TheAppPullUpLookOnTheScreen) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.app_id = std::string("com.pavoli.game");
  config.display_name = std::string("Pavoli游戏");
  config.install_priority = 1;
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const std::optional<testsupport::XWindow> shown = peer_.WaitForWindow("zerivivo_install");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(peer_.WaitUntilViewable(*shown));
    EXPECT_EQ(peer_.Read(*shown).caption, "Pavoli游戏");
    OnUi([] {});  // the loop has painted the shown window before it runs a task
    EXPECT_TRUE(Screenshot(*shown, "zerivivo_install_app"));
    EXPECT_TRUE(ClickControl("zerivivo_install", "close_btn"));
    ASSERT_TRUE(peer_.WaitForWindow("zerivivo_install_messagebox"));
    EXPECT_TRUE(ClickControl("zerivivo_install_messagebox", "confirm_btn"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(std::filesystem::exists(ArtefactDir() / "zerivivo_install_app.png"));
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
}

// The real zenity over the install window on the 1280 x 800 screen where its picker, 1096 x 822
// as it opens, does not fit: on a bare X server and under openbox.
class FolderPickerX11 : public testsupport::X11Test, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr dui::Rect kScreen{0, 0, 1280, 800};

  FolderPickerX11() : X11Test({kScreen.right, kScreen.bottom}) {}

  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    GlobalConfig::Instance().install_dir = "/opt/Zerivivo";
  }

  // User thread. The picker's top-level window once it is on the screen.
  std::optional<XWindow> ShownPicker() {
    std::optional<XWindow> shown;
    // Other programs' windows may go while they are looked at: no error of the test's own.
    peer_.connection().IgnoringGoneWindows([&] {
      for (XWindow window : dui::x11::TopLevelWindows(peer_.connection())) {
        const WindowFacts facts = peer_.Read(window);
        if (facts.res_class == "Zenity" && facts.viewable) {
          shown = window;
          return;
        }
      }
    });
    return shown;
  }

  // User thread. The window's ancestor among the root window's children: the window itself, or
  // the frame a window manager put it in.
  XWindow Frame(XWindow window) {
    Display* display = peer_.connection().display();
    for (;;) {
      ::Window root = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return window;
      if (children) XFree(children);
      if (parent == root || parent == 0) return window;
      window = parent;
    }
  }

  // User thread. Where the window with its frame lies on the screen.
  dui::Rect Outer(XWindow window) { return peer_.Read(Frame(window)).rect; }

  // User thread. Whether `upper` is stacked above `lower`, frames compared.
  bool StackedAbove(XWindow upper, XWindow lower) {
    Display* display = peer_.connection().display();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, peer_.connection().root(), &root, &parent, &children, &count) == 0) return false;
    // Bottom first.
    const std::vector<::Window> stack(children, children + count);
    if (children) XFree(children);
    const auto at = [&](XWindow window) { return std::find(stack.begin(), stack.end(), Frame(window)) - stack.begin(); };
    return at(upper) > at(lower);
  }

  // User thread. A window of another program that shows and goes at once, as a desktop's
  // notices and menus do; a window manager frames it meanwhile.
  void FlashWindowOfAnotherProgram() {
    Display* display = peer_.connection().display();
    const ::Window flash = XCreateSimpleWindow(display, peer_.connection().root(), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display, flash);
    XSync(display, False);
    XDestroyWindow(display, flash);
    XSync(display, False);
  }

  // User thread. Whether the keyboard focus is on the window or inside its frame.
  bool HasFocus(XWindow window) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer_.connection().display(), &focus, &revert);
    return focus > PointerRoot && Frame(focus) == Frame(window);
  }

  // No settings service or accessibility bus runs for the picker here.
  testsupport::ScopedVariable gsettings_{"GSETTINGS_BACKEND", "memory"};
  testsupport::ScopedVariable accessibility_{"NO_AT_BRIDGE", "1"};
};

// "自定义安装", then "浏览": the picker is transient for the install window, has a title of its
// own, lies wholly on the screen, centred on the window; a second installer's "raise and focus"
// of the install window (or the window manager) may put the window over it, and a click on the
// window brings the picker back on top with the focus. Another program's windows that come and
// go meanwhile cause no X error. A stop while the picker is open ends the picker and closes the
// window.
TEST_P(FolderPickerX11, ThePickerBelongsToTheInstallWindowAndFitsOnTheScreen) {
  const bool managed = GetParam();
  std::unique_ptr<testsupport::Openbox> openbox;
  if (managed) {
    openbox = testsupport::Openbox::Start(peer_);
    ASSERT_FALSE(HasFailure());
    if (!openbox) GTEST_SKIP() << "openbox is not installed";
  }
  const std::string shot = std::string("zerivivo_install_folder_picker") + (managed ? "_openbox" : "");
  auto window = std::make_shared<InstallWindow>();
  window->SetIpcTarget(window);
  StartUser([&] {
    const XWindow install = Shown("zerivivo_install");
    ASSERT_NE(install, 0u);
    ASSERT_TRUE(ClickControl("zerivivo_install", "expand_label"));
    ASSERT_TRUE(peer_.WaitUntil([&] { return peer_.Read(install).rect.Height() == 580; }, "the custom card"));
    ASSERT_TRUE(ClickControl("zerivivo_install", "browse_btn"));

    XWindow picker = 0;
    EXPECT_TRUE(peer_.WaitUntil(
        [&] {
          FlashWindowOfAnotherProgram();
          const std::optional<XWindow> shown = ShownPicker();
          picker = shown.value_or(0);
          return shown && peer_.Read(picker).transient_for == install && kScreen.Contains(Outer(picker));
        },
        "the picker to show on the install window"));
    ASSERT_NE(picker, 0u);
    const WindowFacts facts = peer_.Read(picker);
    EXPECT_EQ(facts.transient_for, install);
    EXPECT_EQ(facts.caption, "选择文件夹");
    const dui::Rect outer = Outer(picker);
    const dui::Rect owner = Outer(install);
    EXPECT_TRUE(kScreen.Contains(outer)) << outer.left << "," << outer.top << " " << outer.Width() << "x"
                                         << outer.Height();
    EXPECT_LE(std::abs(outer.Centre().x - owner.Centre().x), 1) << "centred on the install window";
    EXPECT_TRUE(StackedAbove(picker, install));
    EXPECT_TRUE(peer_.RepaintAndWait(picker));
    // Still on the screen once the picker has drawn itself at the size it was given.
    EXPECT_TRUE(kScreen.Contains(Outer(picker)));
    cairo_surface_destroy(ScreenshotOfScreen(kScreen, shot));

    // The user moves the picker aside, so that half of the install window shows.
    Display* display = peer_.connection().display();
    XMoveWindow(display, picker, owner.Centre().x, outer.top);
    XSync(display, False);
    EXPECT_TRUE(peer_.WaitUntil([&] { return Outer(picker).left == owner.Centre().x; }, "the picker to move"));
    // A second installer raises and focuses the install window.
    dui::x11::ShowNormalAndRaise(peer_.connection(), install);
    EXPECT_TRUE(peer_.WaitUntil([&] { return HasFocus(install); }, "the install window to take the focus"));
    // Only a window manager keeps the picker above its owner by itself.
    EXPECT_EQ(StackedAbove(picker, install), managed);

    peer_.Click({owner.left + owner.Width() / 4, owner.Centre().y});
    EXPECT_TRUE(peer_.WaitUntil([&] { return StackedAbove(picker, install) && HasFocus(picker); },
                                "the picker on top with the focus"));
    EXPECT_TRUE(peer_.RepaintAndWait(picker));
    cairo_surface_destroy(ScreenshotOfScreen(kScreen, shot + "_aside"));

    // A stop while the picker is open, from another thread as a signal's or the store's: the
    // picker ends and the window closes.
    const long picker_pid = peer_.Read(picker).pid;
    ASSERT_GT(picker_pid, 0);
    window->Exit();
    EXPECT_TRUE(peer_.WaitUntil([&] { return ::kill(picker_pid, 0) != 0 && errno == ESRCH; }, "the picker to end"));
    EXPECT_TRUE(peer_.WaitUntil([&] { return !ShownPicker(); }, "the picker's window to go"));
  });
  window->Exec();
  JoinUser();
  EXPECT_FALSE(window->IsAlive());
  EXPECT_TRUE(window->WaitFeedbackThread(std::chrono::minutes(2)));
  EXPECT_EQ(log_.Count("X error"), 0) << testing::PrintToString(log_.Lines());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FolderPickerX11, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Openbox" : "BareServer";
                         });

}  // namespace
