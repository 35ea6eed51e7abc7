/*
 * Checks window timers driven by the test clock. SetTimer ties a timer to a control and an id.
 * Each tick is recorded in the window's seen() list with its sender, id and time, and advancing
 * the clock fires every deadline it passes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/dui/dui_fixture.h"

namespace duitest {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

class DuiTimerTest : public DuiTest {
 protected:
  // Returns the times of timer ticks with this id, in the order they were seen, skipping records
  // of any other type.
  static std::vector<long long> TimesOf(const FixtureWindow& window, int id) {
    std::vector<long long> times;
    for (const Seen& s : window.seen()) {
      if (s.type == "timer" && s.timer_id == id) times.push_back(s.at_ms);
    }
    return times;
  }
};

TEST_F(DuiTimerTest, ATimerFiresAtEachIntervalWithItsSenderAndId) {
  auto window = Open("fixture_layout.xml");
  dui::Control* close_btn = window->FindControlByName("close_btn");
  window->SetTimer(*close_btn, 101010, 5000);

  // 4999 ms is one short of the first deadline. The next 10001 ms bring the clock to 15000, so
  // ticks fire at 5000, 10000 and 15000, the last one exactly at the end.
  driver_.AdvanceClock(milliseconds(4999));
  EXPECT_TRUE(window->seen().empty());
  driver_.AdvanceClock(milliseconds(10001));
  EXPECT_THAT(TimesOf(*window, 101010), ElementsAre(5000, 10000, 15000));
  EXPECT_EQ(window->seen()[0].sender, "close_btn");
}

TEST_F(DuiTimerTest, TimersAreKeptPerControlAndSettingOneAgainRestartsIt) {
  auto window = Open("fixture_layout.xml");
  dui::Control* close_btn = window->FindControlByName("close_btn");
  dui::Control* progress = window->FindControlByName("progress");
  window->SetTimer(*close_btn, 1, 3000);
  // Both timers use id 1, so the ticks below show that timers are told apart by control as well as
  // by id.
  window->SetTimer(*progress, 1, 2000);
  driver_.AdvanceClock(milliseconds(2000));
  window->SetTimer(*close_btn, 1, 3000);  // restarts: next at 5000, not 3000
  driver_.AdvanceClock(milliseconds(3000));

  std::vector<std::string> order;
  for (const Seen& s : window->seen()) order.push_back(s.sender + "@" + std::to_string(s.at_ms));
  // progress fires at 2000 and 4000. close_btn was reset at 2000 and fires at 5000, the clock's
  // final time.
  EXPECT_THAT(order, ElementsAre("progress@2000", "progress@4000", "close_btn@5000"));
}

// KillTimer is called inside the tick's own notification, so only the 1000 tick appears. Closing
// the other window drops its timer, and an empty NextTimerDeadline shows no timer is left in the
// loop.
TEST_F(DuiTimerTest, AKilledTimerOrOneOfAGoneWindowNeverFires) {
  auto window = Open("fixture_layout.xml");
  auto other = Open("fixture_box.xml", "other");
  dui::Control* close_btn = window->FindControlByName("close_btn");
  window->SetTimer(*close_btn, 1, 1000);
  window->on_notify = [&](const dui::Notification& n) {
    if (n.type == dui::NotifyType::kTimer) window->KillTimer(*n.sender, n.timer_id);  // from its own tick
  };
  other->SetTimer(*other->FindControlByName("confirm_btn"), 2, 1000);
  other->Close(0);
  driver_.RunUntilIdle();
  ASSERT_FALSE(other->IsAlive());

  driver_.AdvanceClock(milliseconds(10000));
  EXPECT_THAT(TimesOf(*window, 1), ElementsAre(1000));
  EXPECT_TRUE(other->seen().empty());
  EXPECT_FALSE(loop_.NextTimerDeadline().has_value());
}

}  // namespace
}  // namespace duitest
