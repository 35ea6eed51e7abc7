// The two boxes on an X server of the test's own, with the installer's skin: what each tells the
// window system, read back over a second connection, its place on its owner, a screenshot read
// back from the server, what the screen shows at its corners and along its edge with no
// compositing manager, a drag by its caption, and real pointer input on its first button.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/feedback/feedback_actions.h"
#include "common/feedback/feedback_tip_box.h"
#include "common/feedback/tiny_message_box.h"
#include "platform/dui/payload.h"
#include "platform/dui/post.h"
#include "platform/dui/window.h"
#include "src/global_config/global_config.h"
#include "tests/support/event_recorder.h"
#include "tests/support/x11_fixture.h"
// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

#include "platform/dui/x11/connection.h"

namespace boxtest {
namespace {

using testsupport::WindowFacts;
using testsupport::XWindow;

constexpr char kOwnerClass[] = "zerivivo_install";
// The install window's layout: each box lies wholly on it.
constexpr char kOwnerLayout[] = "quorbel_install_ui.xml";
// Where the user left the owner: away from the screen's centre, where a box without an owner
// would stand.
constexpr dui::Point kOwnerOrigin{100, 150};
constexpr dui::Size kWindowIconSize{64, 64};
// The boxes' background pictures draw this 1-pixel edge along their outline.
constexpr uint32_t kBoxEdge = 0xffa6b0bd;
// Brightness steps (of 255) that set one pixel clearly apart from its neighbour.
constexpr int kVisibleDifference = 40;

// A stand-in for the install window, over one of the skin's layouts: it opens the box from its
// own handler when it is asked to (kOpenBox), as the install window does on a click, and closes
// once the box has.
class OwnerWindow final : public dui::Window {
 public:
  static constexpr int kOpenBox = 1;

  OwnerWindow(std::string layout, std::function<int(dui::WindowHandle)> open_box)
      : layout_(std::move(layout)), open_box_(std::move(open_box)) {}
  std::string GetWindowClassName() const override { return kOwnerClass; }
  std::string GetSkinFile() const override { return layout_; }
  void HandleCustomMessage(int id, std::unique_ptr<dui::Payload>, bool& handled) override {
    handled = id == kOpenBox;
    if (!handled) return;
    box_result = open_box_(handle());
    Close(0);
  }

  std::optional<int> box_result;

 private:
  std::string layout_;
  std::function<int(dui::WindowHandle)> open_box_;
};

FeedbackInfo Group() {
  FeedbackInfo group;
  group.xk_number = "314159265";
  group.xk_group_link = "https://group.zerivivo.invalid/join/314159265";
  return group;
}

class BoxX11Test : public testsupport::X11Test {
 protected:
  BoxX11Test() {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 0;
    config.error_code = 0;
    SetFeedbackActions({.join_group = [this](const std::string& link,
                                             bool with_diagnosis) { joins_.push_back({link, with_diagnosis}); },
                        .open_forum = [](bool) { ADD_FAILURE() << "the forum was opened"; }});
  }
  ~BoxX11Test() override { SetFeedbackActions({}); }

  // Runs the owner, over `layout`, until it has opened its box with `open_box` and the box has
  // closed; the user thread moves the owner to kOwnerOrigin before it asks for the box, and then
  // runs `user`. The box's result; nullopt when the owner closed without one.
  std::optional<int> RunOwner(const std::string& layout, std::function<int(dui::WindowHandle)> open_box,
                              std::function<void()> user) {
    OwnerWindow owner(layout, std::move(open_box));
    EXPECT_TRUE(owner.Create(dui::kNoWindow, "BriselPavoli", false));
    owner.Show();
    StartUser([&, handle = owner.handle()] {
      const XWindow owner_x = Shown(kOwnerClass);
      ASSERT_NE(owner_x, 0u);
      XMoveWindow(peer_.connection().display(), owner_x, kOwnerOrigin.x, kOwnerOrigin.y);
      ASSERT_TRUE(peer_.WaitForOrigin(owner_x, kOwnerOrigin));
      ASSERT_TRUE(dui::Post(handle, OwnerWindow::kOpenBox));
      user();
    });
    owner.RunModal();
    JoinUser();
    return owner.box_result;
  }

  // User thread. Reads what the box tells the window system and where it stands, takes its
  // screenshot, drags it by its caption and clicks `button`, which must close it.
  void LookMoveAndClick(const std::string& box_class, const std::string& caption, dui::Size size,
                        const std::string& button) {
    const XWindow owner_x = Shown(kOwnerClass);
    const XWindow box_x = Shown(box_class);
    ASSERT_NE(owner_x, 0u);
    ASSERT_NE(box_x, 0u);
    const WindowFacts owner = peer_.Read(owner_x);
    const WindowFacts box = peer_.Read(box_x);
    EXPECT_EQ((dui::Point{owner.rect.left, owner.rect.top}), kOwnerOrigin);
    EXPECT_EQ(box.res_name, box_class);
    EXPECT_EQ(box.res_class, box_class);
    EXPECT_EQ(box.caption, caption);
    EXPECT_TRUE(box.undecorated);
    EXPECT_EQ(box.type, "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_EQ(box.transient_for, owner_x);
    EXPECT_EQ(box.icon_size, kWindowIconSize);
    EXPECT_EQ((dui::Size{box.rect.Width(), box.rect.Height()}), size) << "the layout's size";
    EXPECT_EQ(box.min_size, size);
    EXPECT_EQ(box.max_size, size);
    EXPECT_EQ((dui::Point{box.rect.left, box.rect.top}),
              (dui::Point{owner.rect.left + (owner.rect.Width() - size.width) / 2,
                          owner.rect.top + (owner.rect.Height() - size.height) / 2}))
        << "centred on its owner";

    cairo_surface_destroy(ExpectScreenshotShowsFrame(box_class, box_x));
    ExpectCornersAndEdgeOnScreen(box_class, box.rect, owner.rect);

    // In the 32-pixel caption, left of the close button: nothing else there.
    const dui::Point grip{box.rect.left + 100, box.rect.top + 10};
    peer_.Drag(grip, {grip.x + 60, grip.y + 40});
    EXPECT_TRUE(peer_.WaitForOrigin(box_x, {box.rect.left + 60, box.rect.top + 40}));

    EXPECT_TRUE(ClickControl(box_class, button));
    EXPECT_TRUE(peer_.WaitUntil([&] { return Gone(box_class); }, "the box to go"));
  }

  // User thread. What the screen shows where the box stands, with no compositing manager to
  // blend its rounded corners: at each corner, cut off, the owner beneath it; along its outline
  // the box's 1-pixel edge, which stands apart from the owner outside and from the box's own
  // background inside. The screenshot is kept as <box_class>_on_screen.png.
  void ExpectCornersAndEdgeOnScreen(const std::string& box_class, const dui::Rect& box, const dui::Rect& owner) {
    cairo_surface_t* shot = ScreenshotOfScreen(box, box_class + "_on_screen");
    ASSERT_NE(shot, nullptr);
    cairo_surface_t* owner_frame = nullptr;
    OnUi([&] {
      if (dui::Window* window = loop_.FindWindowByClass(kOwnerClass)) owner_frame = window->RenderFrame();
    });
    if (owner_frame == nullptr) {
      cairo_surface_destroy(shot);
      FAIL() << "no owner on the loop";
    }
    const auto beneath = [&](dui::Point at) {
      return Pixel(owner_frame, box.left - owner.left + at.x, box.top - owner.top + at.y);
    };
    const int right = box.Width() - 1;
    const int bottom = box.Height() - 1;
    for (const dui::Point corner : {dui::Point{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
      ASSERT_EQ(beneath(corner) >> 24, 0xffu) << "the owner lies beneath the whole box";
      EXPECT_EQ(Pixel(shot, corner.x, corner.y), beneath(corner)) << "corner " << corner.x << "," << corner.y;
    }
    struct EdgePoint {
      dui::Point edge;
      dui::Point inside;
    };
    const int middle_x = box.Width() / 2;
    const int middle_y = box.Height() / 2;
    for (const EdgePoint& point : {EdgePoint{{middle_x, 0}, {middle_x, 1}}, EdgePoint{{0, middle_y}, {1, middle_y}},
                                   EdgePoint{{right, middle_y}, {right - 1, middle_y}},
                                   EdgePoint{{middle_x, bottom}, {middle_x, bottom - 1}}}) {
      SCOPED_TRACE(testing::Message() << "edge at " << point.edge.x << "," << point.edge.y);
      const uint32_t edge = Pixel(shot, point.edge.x, point.edge.y);
      EXPECT_EQ(edge, kBoxEdge);
      EXPECT_GE(LumaDifference(edge, beneath(point.edge)), kVisibleDifference) << "against the owner";
      EXPECT_GE(LumaDifference(edge, Pixel(shot, point.inside.x, point.inside.y)), kVisibleDifference)
          << "against the box's background";
    }
    cairo_surface_destroy(owner_frame);
    cairo_surface_destroy(shot);
  }

  static int LumaDifference(uint32_t a, uint32_t b) {
    const auto luma = [](uint32_t argb) {
      return (299 * ((argb >> 16) & 0xff) + 587 * ((argb >> 8) & 0xff) + 114 * (argb & 0xff)) / 1000;
    };
    return std::abs(static_cast<int>(luma(a)) - static_cast<int>(luma(b)));
  }

  // The elements of the "dt_clck" reports sent so far.
  std::vector<std::string> Clicks() const {
    std::vector<std::string> elements;
    for (const testsupport::Event& event : events_.Of("dt_clck")) elements.push_back(event.params.at("element_id"));
    return elements;
  }

  struct Join {
    std::string link;
    bool with_diagnosis;
    bool operator==(const Join&) const = default;
  };

  testsupport::EventRecorder events_;
  std::vector<Join> joins_;
};

class MessageBoxX11Test : public BoxX11Test {};
class FeedbackTipBoxX11Test : public BoxX11Test {};

TEST_F(MessageBoxX11Test, ShowsItselfOnItsOwnerMovesByItsCaptionAndClosesWithTheConfirmButton) {
  GlobalConfig::Instance().display_name = std::string("Pavoli游戏");
  const std::optional<int> result = RunOwner(
      kOwnerLayout,
      [](dui::WindowHandle owner) {
        return TinyMessageBox::ShowMessageBox(owner, "quit_install_card", "install_start_card", "退出安装",
                                              "确定要退出安装BriselPavoli程序吗？", Group(), "退出", "取消");
      },
      [&] { LookMoveAndClick("zerivivo_install_messagebox", "Pavoli游戏", {464, 220}, "confirm_btn"); });
  EXPECT_EQ(result, TinyMessageBox::kConfirm);
  EXPECT_EQ(Clicks(), std::vector<std::string>{"confirm_btn"});
}

TEST_F(FeedbackTipBoxX11Test, ShowsItselfOnItsOwnerMovesByItsCaptionAndClosesWithTheJoinButton) {
  GlobalConfig::Instance().display_name = std::string();
  const std::optional<int> result = RunOwner(
      kOwnerLayout,
      [](dui::WindowHandle owner) { return FeedbackTipBox::ShowFeedbackTipBox(owner, "installing_card", Group()); },
      [&] { LookMoveAndClick("zerivivo_install_feedback_box", "BriselPavoli", {474, 220}, "joinxk_btn"); });
  EXPECT_EQ(result, FeedbackTipBox::kJoinGroup);
  EXPECT_EQ(Clicks(), std::vector<std::string>{"joinxk_btn"});
  EXPECT_EQ(joins_, (std::vector<Join>{{Group().xk_group_link, true}}));
}

}  // namespace
}  // namespace boxtest
