// The feedback actions behind the real boxes on the headless backend, clicked by the test driver:
// the message box's feedback controls, and the feedback tip box's two buttons with the diagnosis
// option ticked or cleared. A bundle whose box is gone by the time it is collected still goes up.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/feedback/feedback_actions.h"
#include "common/feedback/feedback_tip_box.h"
#include "common/feedback/tiny_message_box.h"
#include "platform/dui/headless_backend.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "platform/dui/window.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/diagnosis_upload_start.h"
#include "src/tool/feedback/feedback_actions.h"
#include "src/tool/feedback/feedback_info.h"
#include "src/tool/feedback/feedback_site.h"
#include "tests/src/tool/feedback/feedback_action_fixture.h"
#include "tests/support/dui_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_clock.h"

namespace actiontest {
namespace {

constexpr char kMessageBox[] = "zerivivo_install_messagebox";
constexpr char kTipBox[] = "zerivivo_install_feedback_box";

FeedbackInfo Group() {
  FeedbackInfo group;
  group.xk_number = "161803398";
  group.xk_group_link = "https://group.zerivivo.invalid/join/161803398";
  return group;
}

// The installer's actions behind the boxes, on a headless message loop over the installer's
// skin, with the reports kept instead of sent.
class FeedbackActionBoxes : public FeedbackActionTest {
 protected:
  void SetUp() override {
    FeedbackActionTest::SetUp();
    SetFeedbackActions({.join_group = &JoinFeedbackGroup, .open_forum = &OpenFeedbackForum});
  }
  void TearDown() override {
    SetFeedbackActions({});
    FeedbackActionTest::TearDown();
  }

  // Runs `step` as the user once the box of `class_name` is shown.
  void AsUser(std::string_view class_name, std::function<void(dui::Window& box)> step) {
    backend_.Script([this, name = std::string(class_name), step = std::move(step)] {
      dui::Window* box = loop_.FindWindowByClass(name);
      ASSERT_NE(box, nullptr) << "no window of class " << name;
      step(*box);
    });
  }

  // Each bundle's collection waits until the returned latch is counted down.
  std::shared_ptr<std::latch> HoldCollections() {
    auto held = std::make_shared<std::latch>(1);
    environment.opengl_version = [held] {
      held->wait();
      return std::string("4.6.0");
    };
    Apply();
    return held;
  }

  dui::HeadlessBackend backend_;
  testsupport::FakeClock ui_clock_;
  std::shared_ptr<const dui::Skin> skin_ = dui::Skin::FromResource();
  dui::MessageLoop loop_{backend_, ui_clock_, skin_};
  testsupport::DuiDriver driver_{loop_, ui_clock_};
  testsupport::EventRecorder events_;
};

TEST_F(FeedbackActionBoxes, MessageBoxFeedbackControlsOpenTheLinkAndLeaveTheBoxOpen) {
  const std::shared_ptr<std::latch> held = HoldCollections();
  AsUser(kMessageBox, [&](dui::Window& box) {
    for (const char* control : {"feedback_label", "feedback_icon"}) {
      SCOPED_TRACE(control);
      const size_t before = Runs().size();
      EXPECT_TRUE(driver_.Click(box, control));
      const std::vector<testsupport::RecorderRun> runs = WaitForRuns(before + 1);
      ASSERT_EQ(runs.size(), before + 1);
      EXPECT_EQ(runs.back().argv, (std::vector<std::string>{"xdg-open", Group().xk_group_link}));
      EXPECT_EQ(loop_.FindWindowByClass(kMessageBox), &box);
      EXPECT_EQ(box.show_state(), dui::ShowState::kNormal) << "still open";
    }
    EXPECT_TRUE(driver_.Click(box, "confirm_btn"));
  });
  const int result = TinyMessageBox::ShowMessageBox(dui::kNoWindow, "quit_install_card", "installing_card", "退出安装",
                                                    "确定要退出安装吗？", Group(), "退出", "取消");
  const bool gone = loop_.Windows().empty();
  held->count_down();
  EXPECT_EQ(result, TinyMessageBox::kConfirm);
  EXPECT_TRUE(gone);

  // Both bundles were still being collected when the box went; both go up.
  ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
  EXPECT_EQ(Uploaded().size(), 2u);
  EXPECT_TRUE(ArchivesLeft().empty());
}

TEST_F(FeedbackActionBoxes, TipBoxButtonsFollowTheDiagnosisOption) {
  GlobalConfig::Instance().error_code = 2;
  struct Row {
    const char* click;
    bool clear_option;
    int result;
    bool forum;
    bool uploaded;
  };
  const Row rows[] = {
      {"joinxk_btn", false, FeedbackTipBox::kJoinGroup, false, true},
      {"joinxk_btn", true, FeedbackTipBox::kJoinGroup, false, false},
      {"forum_btn", false, FeedbackTipBox::kForum, true, true},
      {"forum_btn", true, FeedbackTipBox::kForum, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.click) + (row.clear_option ? ", option cleared" : ", option ticked"));
    const size_t runs_before = Runs().size();
    const size_t uploads_before = Uploaded().size();
    const std::shared_ptr<std::latch> held = HoldCollections();
    AsUser(kTipBox, [&](dui::Window& box) {
      if (row.clear_option) {
        EXPECT_TRUE(driver_.Click(box, "diagnosis_option"));
      }
      EXPECT_TRUE(driver_.Click(box, row.click));
    });
    const int result = FeedbackTipBox::ShowFeedbackTipBox(dui::kNoWindow, "installing_card", Group());
    // The box is destroyed while its bundle, if any, is still being collected.
    const bool gone = loop_.Windows().empty();
    held->count_down();
    EXPECT_EQ(result, row.result);
    EXPECT_TRUE(gone);

    ASSERT_TRUE(WaitForDiagnosisUploads(kBound));
    const std::vector<std::string> uploaded = Uploaded();
    ASSERT_EQ(uploaded.size(), uploads_before + (row.uploaded ? 1 : 0));
    const std::vector<testsupport::RecorderRun> runs = WaitForRuns(runs_before + 1);
    ASSERT_EQ(runs.size(), runs_before + 1);
    const std::vector<std::string>& argv = runs.back().argv;
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
    if (!row.forum) {
      EXPECT_EQ(argv[1], Group().xk_group_link);
    } else {
      EXPECT_TRUE(argv[1].starts_with(FeedbackProductPageUrl() + "?")) << argv[1];
      const std::string info = row.uploaded ? uploaded.back() : "code-2-d0-0-d1-0-d2-0-d3-0";
      EXPECT_EQ(QueryMap(argv[1])["customInfo"], "zerivivo-install|" + info + "|null|null|null|0");
    }
  }
  EXPECT_TRUE(ArchivesLeft().empty());
}

}  // namespace
}  // namespace actiontest
