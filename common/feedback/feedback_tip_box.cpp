/*
 * Shows a modal tip box that invites the user to join the feedback group or open the feedback
 * forum, with or without a diagnosis upload. ShowFeedbackTipBox builds the box on the stack, fills
 * its label with the caller's group number, runs it, and returns the close code. Notify sends each
 * button click to its handler. Each handler closes the box, starts the installed action, and then
 * reports the click with the diagnosis option's state.
 */
#include "common/feedback/feedback_tip_box.h"

#include "common/feedback/feedback_actions.h"
#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/notification.h"
#include "platform/dui/option.h"

FeedbackTipBox::FeedbackTipBox(std::string_view source_card_id)
    : PopupBox(kInstallFeedbackTipCard, source_card_id) {}

int FeedbackTipBox::ShowFeedbackTipBox(dui::WindowHandle parent, std::string_view source_card_id,
                                       const FeedbackInfo& feedback) {
  // The display check comes before the box is built, so with no display no impression is reported
  // at all.
  if (!HasDisplay("feedback tip box")) return 0;
  FeedbackTipBox box(source_card_id);
  if (!box.CreateBox(parent)) return 0;
  // The group is set only after CreateBox, because InitControls has already saved the label's
  // layout text as the template. UpdateContentLabel needs content_label_, which is found only when
  // CreateBox succeeds.
  box.feedback_ = feedback;
  box.UpdateContentLabel();
  return box.RunCentred();
}

bool FeedbackTipBox::InitControls() {
  // Every lookup runs, so that each missing control is logged.
  const bool found = Find(close_btn_, "close_btn") & Find(joinxk_btn_, "joinxk_btn") &
                     Find(forum_btn_, "forum_btn") & Find(diagnosis_option_, "diagnosis_option") &
                     Find(content_label_, "content_label");
  if (!found) return false;
  // The label is filled once the caller's group is known.
  content_template_ = content_label_->text();
  return true;
}

void FeedbackTipBox::UpdateContentLabel() {
  // The saved template, not the label's current text, is filled each time, so the "{}" is still
  // there on a later call.
  content_label_->SetText(FillTemplate(content_template_, feedback_.xk_number));
}

UiParams FeedbackTipBox::DiagnosisSetup() const {
  return {{"setup", diagnosis_option_->selected() ? "enable" : "disable"}};
}

void FeedbackTipBox::OnClickJoinGroup() {
  // The close code set here is what RunCentred returns, while the action and the report still run
  // from this handler.
  Close(kJoinGroup);
  RunJoinFeedbackGroup(feedback_.xk_group_link, diagnosis_option_->selected());
  ReportBoxClick("joinxk_btn", DiagnosisSetup());
}

void FeedbackTipBox::OnClickForum() {
  Close(kForum);
  RunOpenFeedbackForum(diagnosis_option_->selected());
  ReportBoxClick("forum_btn", DiagnosisSetup());
}

void FeedbackTipBox::Notify(const dui::Notification& notification) {
  if (notification.type == dui::NotifyType::kClick) {
    if (notification.sender == close_btn_) {
      Close(kClose);
      ReportBoxClick("close_btn");
    } else if (notification.sender == joinxk_btn_) {
      OnClickJoinGroup();
    } else if (notification.sender == forum_btn_) {
      OnClickForum();
    }
  }
  // Every notification, including a click handled above, is also passed to the base window.
  PopupBox::Notify(notification);
}
