/*
 * Builds, fills and runs the message box, then turns its clicks into results. ShowMessageBox
 * creates the box, sets its texts and which buttons show, fills the feedback label and runs the
 * box modally. InitControls binds the skin's controls and keeps the feedback label's layout text
 * as a template. Notify maps a button click to its closing code, and a feedback click to a group
 * join.
 */
#include "common/feedback/tiny_message_box.h"

#include "common/feedback/feedback_actions.h"
#include "platform/dui/button.h"
#include "platform/dui/label.h"
#include "platform/dui/notification.h"

namespace {

// With the cancel button hidden, the confirm button takes this left padding instead of its
// own, so that it stands nearer the middle of its row.
constexpr dui::Padding kLoneConfirmPadding{130, 0, 0, 0};

}  // namespace

TinyMessageBox::TinyMessageBox(std::string_view card_id, std::string_view source_card_id)
    : PopupBox(card_id, source_card_id) {}

int TinyMessageBox::ShowMessageBox(dui::WindowHandle parent, std::string_view card_id,
                                   std::string_view source_card_id, std::string_view title, std::string_view content,
                                   const FeedbackInfo& feedback, std::string_view confirm_text,
                                   std::string_view cancel_text) {
  // With no display on this thread, no window is made and 0 comes back at once.
  if (!HasDisplay(title)) return 0;
  TinyMessageBox box(card_id, source_card_id);
  if (!box.CreateBox(parent)) return 0;
  box.title_label_->SetText(title);
  box.content_label_->SetText(content);
  box.confirm_btn_->SetText(confirm_text);
  box.confirm_btn_->SetVisible(!confirm_text.empty());
  box.cancel_btn_->SetText(cancel_text);
  if (cancel_text.empty()) {
    box.cancel_btn_->SetVisible(false);
    box.confirm_btn_->SetPadding(kLoneConfirmPadding);
  }
  // The label is filled again here because any earlier fill used whatever feedback_ held before
  // this assignment.
  box.feedback_ = feedback;
  box.UpdateFeedbackLabel();
  return box.RunCentred();
}

bool TinyMessageBox::InitControls() {
  // Every lookup runs, so that each missing control is logged.
  const bool found = Find(close_btn_, "close_btn") & Find(confirm_btn_, "confirm_btn") &
                     Find(cancel_btn_, "cancel_btn") & Find(title_label_, "title_label") &
                     Find(content_label_, "content_label") & Find(feedback_icon_, "feedback_icon") &
                     Find(feedback_label_, "feedback_label");
  if (!found) return false;
  // The layout text is kept before any fill, so each UpdateFeedbackLabel starts from the template
  // and never from an already filled text.
  feedback_label_template_ = feedback_label_->text();
  UpdateFeedbackLabel();
  return true;
}

void TinyMessageBox::UpdateFeedbackLabel() {
  feedback_label_->SetText(FillTemplate(feedback_label_template_, feedback_.xk_number));
}

void TinyMessageBox::CloseBy(dui::Button& button, int code) {
  Close(code);
  ReportBoxClick(button.name());
  button.SetEnabled(false);
}

void TinyMessageBox::Notify(const dui::Notification& notification) {
  if (notification.type == dui::NotifyType::kClick) {
    dui::Control* sender = notification.sender;
    if (sender == close_btn_) {
      CloseBy(*close_btn_, kClose);
    } else if (sender == confirm_btn_) {
      CloseBy(*confirm_btn_, kConfirm);
    } else if (sender == cancel_btn_) {
      CloseBy(*cancel_btn_, kCancel);
    } else if (sender == feedback_icon_ || sender == feedback_label_) {
      RunJoinFeedbackGroup(feedback_.xk_group_link, true);
      ReportBoxClick(sender->name());
    }
  }
  // Every notification, handled here or not, also goes on to PopupBox.
  PopupBox::Notify(notification);
}
