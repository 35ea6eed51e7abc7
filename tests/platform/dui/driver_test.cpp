/*
 * Exercises the test driver that clicks controls in a headless dui window. A refused click must
 * return a failing AssertionResult whose message names the reason, and deliver no notification.
 * Accepted clicks must reach the window's Notify with their sender, and an option's sink must see
 * the state before the toggle. Raw pointer moves, presses and releases must drive the hot and
 * pushed states, giving a click only when released over the pressed button while it is still
 * enabled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/dui/button.h"
#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DuiDriverTest : public DuiTest {};

TEST_F(DuiDriverTest, ClickRefusesNamingWhy) {
  struct Case {
    const char* control;
    std::function<void(FixtureWindow&)> change;  // applied to a fresh window first
    const char* why;
  };
  // The expected messages hold coordinates from fixture_layout.xml inside the 400 by 300 window,
  // so changing that layout changes these texts.
  const Case cases[] = {
      {"hidden_label", nullptr, "it is hidden"},
      {"ghost_btn", nullptr, "it is hidden"},
      {"left_btn", [](FixtureWindow& w) { w.FindControlByName("row")->SetVisible(false); },
       "its ancestor HorizontalLayout \"row\" is hidden"},
      {"disabled_btn", nullptr, "it is disabled"},
      {"zero_btn", nullptr, "its rectangle (30,130)-(30,130) is empty"},
      // A wider left button pushes the fixed one past the window's right edge.
      {"fixed_btn", [](FixtureWindow& w) { w.FindControlByName("left_btn")->SetFixedWidth(300); },
       "its rectangle (315,50)-(415,110) is not inside the window (0,0)-(400,300)"},
      {"covered_btn", nullptr, "hit-testing its centre (80,241) finds Label \"cover_label\""},
      {"no_such_btn", nullptr, "there is no such control"},
      {"close_btn", [](FixtureWindow& w) { w.Minimise(); }, "the window is not shown"},
  };
  for (const Case& c : cases) {
    // Each case opens a fresh window, so one case's change (a hidden row, a wider button, a
    // minimised window) cannot leak into the next.
    auto window = Open("fixture_layout.xml");
    if (c.change) c.change(*window);
    ::testing::AssertionResult result = driver_.Click(*window, c.control);
    EXPECT_FALSE(result) << c.control;
    EXPECT_THAT(std::string(result.message()), HasSubstr(c.why)) << c.control;
    // Pending work is run before checking seen(), so that a notification queued by a refused click
    // would show up.
    driver_.RunUntilIdle();
    EXPECT_TRUE(window->seen().empty()) << c.control << ": no notification for a refused click";
  }
}

TEST_F(DuiDriverTest, ClicksReachTheSinkWithTheirSender) {
  auto window = Open("fixture_layout.xml");
  EXPECT_TRUE(driver_.Click(*window, "close_btn"));
  EXPECT_TRUE(driver_.Click(*window, "browse_btn"));
  // covered_btn fails while cover_label lies over its centre and succeeds once the label is
  // hidden, because the hit test is done again on each click.
  EXPECT_FALSE(driver_.Click(*window, "covered_btn"));
  window->FindControlByName("cover_label")->SetVisible(false);
  EXPECT_TRUE(driver_.Click(*window, "covered_btn"));
  EXPECT_THAT(window->Clicks(), ElementsAre("close_btn", "browse_btn", "covered_btn"));
}

TEST_F(DuiDriverTest, AnOptionsSinkSeesTheStateBeforeTheFlip) {
  auto window = Open("fixture_layout.xml");
  auto* option = window->FindControl<dui::Option>("agree_option");
  ASSERT_NE(option, nullptr);
  ASSERT_FALSE(option->selected());

  ASSERT_TRUE(driver_.Click(*window, "agree_option"));
  EXPECT_TRUE(option->selected());
  ASSERT_TRUE(driver_.Click(*window, "agree_option"));
  EXPECT_FALSE(option->selected());

  // Notify records selected() when the sink runs, so the entries read false then true: the state
  // before each flip.
  ASSERT_EQ(window->seen().size(), 2u);
  EXPECT_FALSE(window->seen()[0].option_selected);
  EXPECT_TRUE(window->seen()[1].option_selected);
}

TEST_F(DuiDriverTest, PressAndReleaseMakeHotAndPushedStatesAndAClickOnlyOnTheSameButton) {
  auto window = Open("fixture_layout.xml");
  auto* fixed = window->FindControl<dui::Button>("fixed_btn");
  auto* right = window->FindControl<dui::Button>("right_btn");
  // Pointer events are sent through the window's native side instead of driver_.Click, so the
  // press, drag and release steps can be checked one at a time.
  auto& native = testsupport::DuiDriver::Native(*window);

  native.PointerMove({200, 80});
  EXPECT_TRUE(fixed->hot());
  native.PointerPress({200, 80});
  EXPECT_TRUE(fixed->pushed());
  native.PointerMove({300, 80});  // dragged off: no longer pushed, and the other button not hot
  EXPECT_FALSE(fixed->pushed());
  EXPECT_FALSE(right->hot());
  native.PointerRelease({300, 80});
  EXPECT_TRUE(window->seen().empty()) << "released over another button: no click";

  native.PointerMove({300, 80});
  EXPECT_TRUE(right->hot());
  EXPECT_FALSE(fixed->hot());
  native.PointerPress({300, 80});
  right->SetEnabled(false);  // disabled between press and release
  native.PointerRelease({300, 80});
  EXPECT_TRUE(window->seen().empty()) << "a button disabled before the release is not clicked";
}

}  // namespace
}  // namespace duitest
