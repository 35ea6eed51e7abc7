// The message box on the headless backend, driven as a user would: its buttons and their
// codes, hidden and disabled buttons, its texts, the feedback label's action and the reports,
// and a render of each form it takes.
#include "common/feedback/tiny_message_box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/button.h"
#include "src/global_config/global_config.h"
#include "tests/common/feedback/box_fixture.h"
#include "tests/src/global_config/log_capture.h"

namespace boxtest {
namespace {

using ::testing::ElementsAre;

// The window class used to find the box, the source card repeated in every report, and the title
// and text every box here shows.
constexpr char kClass[] = "zerivivo_install_messagebox";
constexpr char kSourceCard[] = "install_start_card";
constexpr char kTitle[] = "退出安装";
constexpr char kText[] = "确定要退出安装BriselPavoli程序吗？";

// The group number goes into the feedback label's text; the link goes to the join action.
FeedbackInfo Group() {
  FeedbackInfo group;
  group.xk_number = "271828182";
  group.xk_group_link = "https://group.zerivivo.invalid/join/271828182";
  return group;
}

class MessageBoxTest : public BoxTest {
 protected:
  // Resets the shared GlobalConfig: error_code 4 appears in every report as "4", and the duration
  // appears only in a confirmed quit's click report.
  void SetUp() override {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 0;
    config.error_code = 4;
    config.duration_time = 25'000'000;  // 100-ns units: 2500 ms
    config.display_name = std::string();
  }

  // Shows a box with the fixed title, text and group; an empty confirm or cancel text hides that
  // button, as the rows below check.
  int Show(std::string_view card_id, std::string_view confirm_text, std::string_view cancel_text,
           dui::WindowHandle parent = dui::kNoWindow) {
    return TinyMessageBox::ShowMessageBox(parent, card_id, kSourceCard, kTitle, kText, Group(), confirm_text,
                                          cancel_text);
  }

  // The three elements of a box, shown or hidden, as the reports name them.
  static std::vector<std::pair<std::string, std::string>> Impressions(const std::string& code) {
    return {{code, "close_btn"}, {code, "confirm_btn"}, {code, "cancel_btn"}};
  }
};

TEST_F(MessageBoxTest, EachButtonClosesTheBoxWithItsCodeOnce) {
  // Each row gives the button texts, the button clicked, the left edge each visible button must
  // have and the code Show returns.
  struct Row {
    std::string card_id;
    std::string confirm_text;
    std::string cancel_text;
    std::string click;
    int confirm_left;  // -1: hidden
    int cancel_left;   // -1: hidden
    int result;
  };
  // With both buttons shown they sit at 216 and 336; confirm alone sits at 326 and cancel alone at
  // 204. The ssd card row differs from the quit card's one-button row only in its reports.
  const Row rows[] = {
      {"quit_install_card", "退出", "取消", "confirm_btn", 216, 336, TinyMessageBox::kConfirm},
      {"quit_install_card", "退出", "取消", "cancel_btn", 216, 336, TinyMessageBox::kCancel},
      {"quit_install_card", "退出", "取消", "close_btn", 216, 336, TinyMessageBox::kClose},
      // One button: it moves by the padding of 130 towards the middle.
      {"quit_install_card", "确认", "", "confirm_btn", 326, -1, TinyMessageBox::kConfirm},
      {"install_ssd_tip_card", "确认", "", "confirm_btn", 326, -1, TinyMessageBox::kConfirm},
      {"removeable_tip_card", "", "取消", "cancel_btn", -1, 204, TinyMessageBox::kCancel},
      // No button: only the close button ends it.
      {"removeable_tip_card", "", "", "close_btn", -1, -1, TinyMessageBox::kClose},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.card_id + " [" + row.confirm_text + "|" + row.cancel_text + "] " + row.click);
    events_.Clear();
    AsUser(kClass, [&](dui::Window& box) {
      // Every shown button is 112 wide, from y 164 to 204, so only its left edge differs between
      // rows; a hidden button is neither visible nor clickable.
      for (auto [name, text, left] : {std::tuple{"confirm_btn", row.confirm_text, row.confirm_left},
                                      std::tuple{"cancel_btn", row.cancel_text, row.cancel_left}}) {
        EXPECT_EQ(driver_.Visible(box, name), left >= 0) << name;
        if (left < 0) {
          EXPECT_FALSE(driver_.Click(box, name)) << "a hidden button cannot be clicked";
          continue;
        }
        EXPECT_EQ(driver_.Text(box, name), text);
        EXPECT_EQ(driver_.RectOf(box, name), (dui::Rect{left, 164, left + 112, 204})) << name;
      }
      // The first click closes the box; a second click on the same button returns false, so each
      // box gives its code once.
      EXPECT_TRUE(driver_.Click(box, row.click));
      EXPECT_FALSE(driver_.Click(box, row.click)) << "a second click does nothing";
    });
    EXPECT_EQ(Show(row.card_id, row.confirm_text, row.cancel_text), row.result);
    EXPECT_EQ(backend_.pending_steps(), 0u);
    EXPECT_TRUE(loop_.Windows().empty());

    // The same six impression reports come for every row, around the one click, whichever buttons
    // are hidden.
    std::vector<std::pair<std::string, std::string>> expected = Impressions("dt_imp");
    expected.emplace_back("dt_clck", row.click);
    for (const auto& end : Impressions("dt_imp_end")) expected.push_back(end);
    const std::vector<SentEvent> sent = Sent();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const SentEvent& event : sent) seen.emplace_back(event.code, event.element_id);
    EXPECT_EQ(seen, expected);
    for (const SentEvent& event : sent) {
      SCOPED_TRACE(event.code + " " + event.element_id);
      EventReporter::Params keys = {{"page_id", "popup_install"},
                                    {"card_id", row.card_id},
                                    {"source_card_id", kSourceCard},
                                    {"error_code", "4"}};
      // Only a confirmed quit carries the run's duration (milliseconds).
      if (event.code == "dt_clck" && row.card_id == "quit_install_card" && row.click == "confirm_btn") {
        keys["duration_time"] = "2500";
      }
      EXPECT_EQ(event.keys, keys);
    }
  }
}

TEST_F(MessageBoxTest, ClosedByTheWindowSystemItGivesZero) {
  AsUser(kClass, [&](dui::Window& box) { testsupport::DuiDriver::Native(box).CloseRequest(); });
  EXPECT_EQ(Show("quit_install_card", "退出", "取消"), 0);
  for (const SentEvent& event : Sent()) EXPECT_NE(event.code, "dt_clck");
  // A close from the window system returns 0 and sends only the six impression reports, with no
  // click report.
  EXPECT_EQ(Sent().size(), 6u) << "shown and hidden";
}

TEST_F(MessageBoxTest, TextsTheWindowNameAndTheGroupNumber) {
  // An empty display_name falls back to BriselPavoli as the caption; a set one is used as it is.
  for (const auto& [display_name, window_text] : {std::pair<std::string, std::string>{"", "BriselPavoli"},
                                                  {"Pavoli游戏", "Pavoli游戏"}}) {
    GlobalConfig::Instance().display_name = display_name;
    AsUser(kClass, [&](dui::Window& box) {
      const dui::HeadlessBackend::Window& native = testsupport::DuiDriver::Native(box);
      EXPECT_EQ(native.class_name(), kClass);
      EXPECT_EQ(native.caption(), window_text);
      EXPECT_TRUE(native.has_icon());
      EXPECT_EQ(native.size(), (dui::Size{464, 220}));
      // On the 1920 by 1080 screen the 464 by 220 box is placed at (728, 430).
      EXPECT_EQ(native.position(), (dui::Point{(1920 - 464) / 2, (1080 - 220) / 2})) << "centred on the screen";
      EXPECT_EQ(driver_.Text(box, "title_label"), kTitle);
      EXPECT_EQ(driver_.Text(box, "content_label"), kText);
      // The feedback label's text is built from the group number.
      EXPECT_EQ(driver_.Text(box, "feedback_label"), "加群反馈：271828182");
      EXPECT_EQ(driver_.RectOf(box, "feedback_label"), (dui::Rect{51, 176, 196, 193}));
      EXPECT_TRUE(driver_.Click(box, "close_btn"));
    });
    EXPECT_EQ(Show("quit_install_card", "退出", "取消"), TinyMessageBox::kClose);
  }
}

TEST_F(MessageBoxTest, TheFeedbackIconAndLabelJoinTheGroupWithTheDiagnosisAndKeepTheBoxOpen) {
  AsUser(kClass, [&](dui::Window& box) {
    EXPECT_TRUE(driver_.Click(box, "feedback_label"));
    EXPECT_TRUE(driver_.Click(box, "feedback_icon"));
    // The label and the icon each start the join action with the diagnosis and send a click
    // report, but neither closes the box. Three feedback clicks give three actions, and only the
    // cancel button ends the box.
    driver_.RunUntilIdle();
    EXPECT_TRUE(box.IsAlive());
    EXPECT_TRUE(driver_.Click(box, "feedback_label")) << "still enabled";
    EXPECT_TRUE(driver_.Click(box, "cancel_btn"));
  });
  EXPECT_EQ(Show("quit_install_card", "退出", "取消"), TinyMessageBox::kCancel);
  ASSERT_EQ(actions_.size(), 3u);
  for (const ActionCall& call : actions_) {
    EXPECT_EQ(call.action, "join");
    EXPECT_EQ(call.link, Group().xk_group_link);
    EXPECT_TRUE(call.with_diagnosis);
  }
  std::vector<std::string> clicks;
  for (const SentEvent& event : Sent()) {
    if (event.code == "dt_clck") clicks.push_back(event.element_id);
  }
  EXPECT_THAT(clicks, ElementsAre("feedback_label", "feedback_icon", "feedback_label", "cancel_btn"));
}

TEST_F(MessageBoxTest, WithoutActionsTheFeedbackLabelOnlyReports) {
  // With no feedback actions the label's click still sends its report, but it starts nothing and
  // logs that no join-group action is installed.
  SetFeedbackActions({});
  testsupport::LogCapture log("no_actions");
  AsUser(kClass, [&](dui::Window& box) {
    EXPECT_TRUE(driver_.Click(box, "feedback_label"));
    EXPECT_TRUE(driver_.Click(box, "close_btn"));
  });
  EXPECT_EQ(Show("quit_install_card", "退出", "取消"), TinyMessageBox::kClose);
  EXPECT_NE(log.Text().find("no join-group action installed"), std::string::npos);
  // Reports 0 to 2 are the impressions, so report 3 is the first click.
  EXPECT_EQ(Sent().at(3).element_id, "feedback_label");
}

TEST_F(MessageBoxTest, WithoutADisplayItReturnsZeroAtOnce) {
  testsupport::LogCapture log("no_display");
  std::optional<int> result;
  // A thread without a message loop, as the entry thread is when no display could be opened.
  std::thread([&] { result = Show("quit_install_card", "确认", ""); }).join();
  // A box that is never shown returns 0, sends no report and logs the title of the box it did not
  // show.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Sent().empty()) << "a box never shown reports nothing";
  EXPECT_NE(log.Text().find("no display, box not shown: 退出安装"), std::string::npos);
}

// Renders each form of the box to <build dir>/artefacts/dui for a person to look at: the quit
// box, the same with the pointer over its confirm button, and the one-button box of a second
// installer.
TEST_F(MessageBoxTest, RendersWithSharpPicturesAndEveryGlyph) {
  AsUser(kClass, [&](dui::Window& box) {
    ExpectSharpPicturesAndKnownGlyphs(box);
    EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_messagebox.png"));
    testsupport::DuiDriver::Native(box).PointerMove(driver_.RectOf(box, "confirm_btn").Centre());
    EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_messagebox_hover.png"));
    EXPECT_TRUE(driver_.Click(box, "close_btn"));
  });
  EXPECT_EQ(Show("quit_install_card", "退出", "取消"), TinyMessageBox::kClose);

  // The second box has its own title and text, an empty FeedbackInfo and only a confirm button, so
  // its picture shows the one-button layout.
  AsUser(kClass, [&](dui::Window& box) {
    ExpectSharpPicturesAndKnownGlyphs(box);
    EXPECT_TRUE(driver_.WritePng(box, "zerivivo_install_messagebox_one_button.png"));
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
  });
  // ShowMessageBox is called directly here to give a source card and texts other than the
  // fixture's.
  EXPECT_EQ(TinyMessageBox::ShowMessageBox(dui::kNoWindow, "quit_install_card", "none_card", "下载提示",
                                           "检测到有另一安装进程运行中。", FeedbackInfo(), "确认", ""),
            TinyMessageBox::kConfirm);
}

}  // namespace
}  // namespace boxtest
