#pragma once

#include <string>
#include <string_view>

#include "common/feedback/popup_box.h"
#include "src/tool/feedback/feedback_info.h"

namespace dui {
class Button;
class Label;
class Option;
}  // namespace dui

// The feedback tip box: invites the user to join the feedback group or to go to the feedback
// forum, with the diagnosis bundle while its option stays ticked. Built, run modally and
// destroyed by ShowFeedbackTipBox on the calling UI thread.
class FeedbackTipBox final : public PopupBox {
 public:
  static constexpr int kJoinGroup = 1;
  static constexpr int kForum = 2;
  static constexpr int kClose = 8;

  // Shows the box over `parent` (kNoWindow: none) and returns the button that closed it:
  // kJoinGroup, kForum or kClose; 0 when the window system closed it, and at once (logged) when
  // this thread has no display.
  static int ShowFeedbackTipBox(dui::WindowHandle parent, std::string_view source_card_id,
                                const FeedbackInfo& feedback);

  std::string GetWindowClassName() const override { return "zerivivo_install_feedback_box"; }
  std::string GetSkinFile() const override { return "quorbel_install_feedback_box.xml"; }
  void Notify(const dui::Notification& notification) override;

  // content_label's layout text with the group's number.
  void UpdateContentLabel();
  void OnClickJoinGroup();
  void OnClickForum();

 private:
  explicit FeedbackTipBox(std::string_view source_card_id);

  bool InitControls() override;
  // The extra keys of a join or forum click: "setup" = the diagnosis option's state.
  UiParams DiagnosisSetup() const;

  dui::Button* close_btn_ = nullptr;
  dui::Button* joinxk_btn_ = nullptr;
  dui::Button* forum_btn_ = nullptr;
  dui::Option* diagnosis_option_ = nullptr;
  dui::Label* content_label_ = nullptr;
  FeedbackInfo feedback_;
  std::string content_template_;
};
