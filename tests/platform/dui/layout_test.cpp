/*
 * Checks the layout engine against fixture_layout.xml. Each test opens a window through the
 * DuiTest fixture. It then reads control rectangles through driver_.RectOf, hit-tests with
 * ControlAt, asks the native window about drag areas, or looks controls up by name and kind.
 * Rectangles are {left, top, right, bottom}, and the cases show that a right or bottom edge lies
 * outside its control.
 */
#include <gtest/gtest.h>

#include "platform/dui/label.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

using dui::Rect;

class DuiLayoutTest : public DuiTest {};

// Every rectangle is checked twice: at the opening 400 x 300 and again after a resize, so a layout
// that is right only on its first pass fails here. Worked example for the row: it is 380 wide;
// taking away fixed_btn's 100 and two 5-pixel gaps leaves 270, which gives 135 to each side
// button. At 500 wide the row is 480 and each side button gets 185.
TEST_F(DuiLayoutTest, RectanglesFollowSizesPaddingAndFloatsAgainAfterAResize) {
  auto window = Open("fixture_layout.xml");
  struct Case {
    const char* name;
    Rect at_400x300;
    Rect at_500x400;  // the largest size: a resize to 600 x 450 is kept to it
  };
  const Case cases[] = {
      {"root", {0, 0, 400, 300}, {0, 0, 500, 400}},
      {"title_bar", {0, 0, 400, 40}, {0, 0, 500, 40}},
      {"title", {16, 0, 364, 40}, {16, 0, 464, 40}},          // shares what the padded close button leaves
      {"close_btn", {372, 12, 388, 28}, {472, 12, 488, 28}},  // fixed size, padding on three sides
      {"row", {10, 50, 390, 110}, {10, 50, 490, 110}},        // the hidden label above takes no space
      {"left_btn", {10, 50, 145, 110}, {10, 50, 195, 110}},   // two shares of the width left over
      {"fixed_btn", {150, 50, 250, 110}, {200, 50, 300, 110}},
      {"right_btn", {255, 50, 390, 110}, {305, 50, 490, 110}},
      {"body", {20, 120, 380, 290}, {20, 120, 480, 390}},      // the height nobody fixed
      {"path_edit", {20, 120, 380, 152}, {20, 120, 480, 152}},
      {"browse_btn", {298, 122, 370, 150}, {298, 122, 370, 150}},  // floats over the edit
      {"agree_option", {20, 164, 36, 180}, {20, 164, 36, 180}},
      {"disabled_btn", {20, 188, 140, 218}, {20, 188, 140, 218}},
      {"covered_btn", {20, 226, 140, 256}, {20, 226, 140, 256}},
      {"progress", {20, 264, 380, 270}, {20, 264, 480, 270}},
      {"cover_label", {80, 220, 280, 260}, {80, 220, 280, 260}},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_.RectOf(*window, c.name), c.at_400x300) << c.name;

  // Asks for more than the largest size. Both the window's own size and the native window's size
  // must come out clamped to 500 x 400, not just one of them.
  window->Resize({600, 450});
  EXPECT_EQ(window->size(), (dui::Size{500, 400}));
  EXPECT_EQ(testsupport::DuiDriver::Native(*window).size(), (dui::Size{500, 400}));
  for (const Case& c : cases) EXPECT_EQ(driver_.RectOf(*window, c.name), c.at_500x400) << c.name;
}

TEST_F(DuiLayoutTest, AChildShownLaterTakesItsSpaceAndAHiddenOneGivesItBack) {
  auto window = Open("fixture_layout.xml");
  auto* hidden = window->FindControl<dui::Label>("hidden_label");
  ASSERT_NE(hidden, nullptr);

  // Showing the 50-pixel label pushes row and body down by 50. Body's bottom stays at 290, so body
  // loses that height. Hiding the label again must bring back the first rectangles exactly.
  hidden->SetVisible(true);
  EXPECT_EQ(driver_.RectOf(*window, "hidden_label"), (Rect{0, 40, 400, 90}));
  EXPECT_EQ(driver_.RectOf(*window, "row"), (Rect{10, 100, 390, 160}));
  EXPECT_EQ(driver_.RectOf(*window, "body"), (Rect{20, 170, 380, 290}));

  hidden->SetVisible(false);
  EXPECT_EQ(driver_.RectOf(*window, "row"), (Rect{10, 50, 390, 110}));
  EXPECT_EQ(driver_.RectOf(*window, "body"), (Rect{20, 120, 380, 290}));
}

TEST_F(DuiLayoutTest, HitTestingFindsTheTopmostVisibleControl) {
  auto window = Open("fixture_layout.xml");
  struct Case {
    dui::Point point;
    const char* hit;
    const char* why;
  };
  // cover_label and covered_btn both contain (80, 241), and the expected hit shows the float wins.
  // (30, 241) lies left of the float's left edge at 80. (150, 186) falls in the gap between
  // agree_option, which ends at 180, and disabled_btn, which starts at 188, so body answers.
  const Case cases[] = {
      {{334, 136}, "browse_btn", "a float over the edit is on top of it"},
      {{25, 136}, "path_edit", "the edit where no float covers it"},
      {{30, 130}, "path_edit", "a float of zero size catches nothing"},
      {{150, 186}, "body", "a hidden float catches nothing"},
      {{80, 203}, "disabled_btn", "a disabled button still covers what lies under it"},
      {{80, 241}, "cover_label", "a float covers the button's centre"},
      {{30, 241}, "covered_btn", "the button where the float does not reach"},
      {{380, 20}, "close_btn", "a fixed-size child"},
      {{200, 20}, "title", "a shared-width label"},
      {{395, 295}, "root", "padding belongs to the parent"},
  };
  for (const Case& c : cases) {
    dui::Control* hit = window->ControlAt(c.point);
    ASSERT_NE(hit, nullptr) << c.why;
    EXPECT_EQ(hit->name(), c.hit) << c.why;
  }
  // x 400 is the root's right edge, which counts as outside, so no control is returned.
  EXPECT_EQ(window->ControlAt({400, 10}), nullptr) << "outside the window";
}

// y 40 is the title bar's bottom edge, so it already lies outside the caption.
TEST_F(DuiLayoutTest, TheCaptionDragsTheWindowExceptOverButtons) {
  auto window = Open("fixture_layout.xml");
  auto& native = testsupport::DuiDriver::Native(*window);
  EXPECT_TRUE(native.IsDragArea({200, 20}));   // the title label
  EXPECT_FALSE(native.IsDragArea({380, 20}));  // the close button
  EXPECT_FALSE(native.IsDragArea({200, 40}));  // below the 40-pixel caption
}

// A lookup of the wrong kind or of an unknown name returns nullptr and logs exactly one message
// naming the control. Kind checks accept a base kind.
TEST_F(DuiLayoutTest, FindingAControlOfAnotherKindGivesNothingAndIsLogged) {
  auto window = Open("fixture_layout.xml");
  EXPECT_NE(window->FindControl<dui::Button>("close_btn"), nullptr);
  EXPECT_NE(window->FindControl<dui::Label>("close_btn"), nullptr);  // a button is a label
  EXPECT_NE(window->FindControl<dui::Container>("body"), nullptr);

  EXPECT_EQ(window->FindControl<dui::Option>("close_btn"), nullptr);
  EXPECT_EQ(LogCount("control \"close_btn\" is of kind Button, not Option"), 1);
  EXPECT_EQ(window->FindControl<dui::Button>("no_such_btn"), nullptr);
  EXPECT_EQ(LogCount("no control named \"no_such_btn\""), 1);
}

}  // namespace
}  // namespace duitest
