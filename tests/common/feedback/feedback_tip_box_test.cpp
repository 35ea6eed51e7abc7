// The feedback tip box on the headless backend, driven as a user would: its buttons, the
// diagnosis option and the action each button starts, its texts and reports, and a render.
#include "common/feedback/feedback_tip_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/option.h"
#include "src/global_config/global_config.h"
#include "tests/common/feedback/box_fixture.h"
#include "tests/src/global_config/log_capture.h"

namespace boxtest {
namespace {

// The window class the test finds the box by, the card named in every report, and the source card
// that Show passes and every report repeats.
constexpr char kClass[] = "zerivivo_install_feedback_box";
constexpr char kCard[] = "install_feedback_tip_card";
constexpr char kSourceCard[] = "installing_card";

// The group number shows up in the content label, and the link is what the join action receives.
FeedbackInfo Group() {
  FeedbackInfo group;
  group.xk_number = "161803398";
  group.xk_group_link = "https://group.zerivivo.invalid/join/161803398";
  return group;
}

class FeedbackTipBoxTest : public BoxTest {
 protected:
  // GlobalConfig is one shared instance, so each test resets it; error_code 2 is what every report
  // carries as "2".
  void SetUp() override {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 0;
    config.error_code = 2;
    config.display_name = std::string();
  }

  int Show() { return FeedbackTipBox::ShowFeedbackTipBox(dui::kNoWindow, kSourceCard, Group()); }
};

TEST_F(FeedbackTipBoxTest, EachButtonClosesTheBoxAndStartsItsActionWithTheOptionsState) {
  // One row per button and option state: the code Show returns, the action the button starts if
  // any, and the setup key its click report carries.
  struct Row {
    std::string click;
    bool clear_option;
    int result;
    std::optional<ActionCall> action;
    std::optional<std::string> setup;
  };
  const std::string link = Group().xk_group_link;
  const Row rows[] = {
      {"joinxk_btn", false, FeedbackTipBox::kJoinGroup, ActionCall{"join", link, true}, "enable"},
      {"joinxk_btn", true, FeedbackTipBox::kJoinGroup, ActionCall{"join", link, false}, "disable"},
      {"forum_btn", false, FeedbackTipBox::kForum, ActionCall{"forum", "", true}, "enable"},
      {"forum_btn", true, FeedbackTipBox::kForum, ActionCall{"forum", "", false}, "disable"},
      {"close_btn", true, FeedbackTipBox::kClose, std::nullopt, std::nullopt},
  };
  // Reports and actions are cleared per row so each row sees only what its own box produced.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.click + (row.clear_option ? ", option cleared" : ", option ticked"));
    events_.Clear();
    actions_.clear();
    AsUser(kClass, [&](dui::Window& box) {
      auto* option = box.FindControl<dui::Option>("diagnosis_option");
      ASSERT_NE(option, nullptr);
      EXPECT_TRUE(option->selected()) << "ticked at first";
      // The label beside the option takes a click but, as the check after it shows, leaves the
      // option as it was.
      EXPECT_TRUE(driver_.Click(box, "diagnosis_label")) << "a label without an action";
      if (row.clear_option) {
        EXPECT_TRUE(driver_.Click(box, "diagnosis_option"));
      }
      EXPECT_EQ(option->selected(), !row.clear_option);
      EXPECT_TRUE(driver_.Click(box, row.click));
    });
    EXPECT_EQ(Show(), row.result);
    EXPECT_TRUE(loop_.Windows().empty());

    // The close button starts no action; the join and forum buttons each start one, with
    // with_diagnosis following the option.
    ASSERT_EQ(actions_.size(), row.action ? 1u : 0u);
    if (row.action) {
      EXPECT_EQ(actions_[0].action, row.action->action);
      EXPECT_EQ(actions_[0].link, row.action->link);
      EXPECT_EQ(actions_[0].with_diagnosis, row.action->with_diagnosis);
    }
    const std::vector<SentEvent> sent = Sent();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const SentEvent& event : sent) seen.emplace_back(event.code, event.element_id);
    // On showing, the box reports an impression of each of its three buttons, then the one click,
    // then the end of those impressions on closing, in this order.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"dt_imp", "close_btn"},
                                                                      {"dt_imp", "joinxk_btn"},
                                                                      {"dt_imp", "forum_btn"},
                                                                      {"dt_clck", row.click},
                                                                      {"dt_imp_end", "close_btn"},
                                                                      {"dt_imp_end", "joinxk_btn"},
                                                                      {"dt_imp_end", "forum_btn"}}));
    for (const SentEvent& event : sent) {
      SCOPED_TRACE(event.code + " " + event.element_id);
      // Every report carries the page, card, source card and error code; only a click on a button
      // with an action adds setup, enable or disable after the option's state.
      EventReporter::Params keys = {
          {"page_id", "popup_install"}, {"card_id", kCard}, {"source_card_id", kSourceCard}, {"error_code", "2"}};
      if (event.code == "dt_clck" && row.setup) keys["setup"] = *row.setup;
      EXPECT_EQ(event.keys, keys);
    }
  }
}

TEST_F(FeedbackTipBoxTest, TextsTheWindowNameAndTheGroupNumber) {
  GlobalConfig::Instance().display_name = "Pavoli游戏";
  AsUser(kClass, [&](dui::Window& box) {
    const dui::HeadlessBackend::Window& native = testsupport::DuiDriver::Native(box);
    EXPECT_EQ(native.class_name(), kClass);
    EXPECT_EQ(native.caption(), "Pavoli游戏");
    EXPECT_TRUE(native.has_icon());
    EXPECT_EQ(native.size(), (dui::Size{474, 220}));
    EXPECT_EQ(driver_.Text(box, "title_label"), "问题反馈或建议");
    EXPECT_EQ(driver_.Text(box, "content_label"),
              "若您在使用过程中遇到问题，请加入官方XK群：161803398，工作人员将会为您解决问题。");
    EXPECT_EQ(driver_.Text(box, "diagnosis_label"), "复制诊断信息到剪切板");
    EXPECT_EQ(driver_.Text(box, "joinxk_btn"), "加群反馈");
    EXPECT_EQ(driver_.Text(box, "forum_btn"), "去论坛反馈");
    testsupport::DuiDriver::Native(box).CloseRequest();
  });
  // A close requested by the window system gives 0, not kClose.
  EXPECT_EQ(Show(), 0) << "closed by the window system";
}

TEST_F(FeedbackTipBoxTest, WithoutADisplayItReturnsZeroAtOnce) {
  testsupport::LogCapture log("no_display");
  std::optional<int> result;
  // Show runs on a new thread without a message loop, as when no display is open; it returns 0
  // without showing the box, reports nothing and logs a line naming the box.
  std::thread([&] { result = Show(); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(log.Text().find("no display, box not shown: feedback tip box"), std::string::npos);
}

// Renders the box to <build dir>/artefacts/dui for a person to look at, with the option ticked
// and cleared.
TEST_F(FeedbackTipBoxTest, RendersWithSharpPicturesAndEveryGlyph) {
  AsUser(kClass, [&](dui::Window& box) {
    ExpectSharpPicturesAndKnownGlyphs(box);
    EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_feedback_box.png"));
    // After the first picture the option is cleared and the pointer is moved over the forum
    // button, so the second picture shows both changes.
    EXPECT_TRUE(driver_.Click(box, "diagnosis_option"));
    testsupport::DuiDriver::Native(box).PointerMove(driver_.RectOf(box, "forum_btn").Centre());
    EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_feedback_box_cleared.png"));
    EXPECT_TRUE(driver_.Click(box, "close_btn"));
  });
  EXPECT_EQ(Show(), FeedbackTipBox::kClose);
}

}  // namespace
}  // namespace boxtest
