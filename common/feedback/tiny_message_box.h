#pragma once

#include <string>
#include <string_view>

#include "common/feedback/popup_box.h"
#include "src/tool/feedback/feedback_info.h"

namespace dui {
class Button;
class Label;
}  // namespace dui

// The message box: a title, a text, up to two buttons and the feedback group, whose icon and
// label join the group (with the diagnosis bundle) and leave the box open. Built, run modally
// and destroyed by ShowMessageBox on the calling UI thread.
class TinyMessageBox final : public PopupBox {
 public:
  static constexpr int kConfirm = 1;
  static constexpr int kCancel = 2;
  static constexpr int kClose = 8;

  // Shows the box over `parent` (kNoWindow: none) and returns the button that closed it:
  // kConfirm, kCancel or kClose; 0 when the window system closed it, and at once (logged) when
  // this thread has no display. An empty confirm or cancel text hides that button; with only
  // the confirm button, it moves towards the middle of its row.
  static int ShowMessageBox(dui::WindowHandle parent, std::string_view card_id, std::string_view source_card_id,
                            std::string_view title, std::string_view content, const FeedbackInfo& feedback,
                            std::string_view confirm_text, std::string_view cancel_text);

  std::string GetWindowClassName() const override { return "zerivivo_install_messagebox"; }
  std::string GetSkinFile() const override { return "quorbel_install_messagebox.xml"; }
  void Notify(const dui::Notification& notification) override;

  // feedback_label's layout text with the group's number.
  void UpdateFeedbackLabel();

 private:
  TinyMessageBox(std::string_view card_id, std::string_view source_card_id);

  bool InitControls() override;
  // Closes the box with `code`, reports the click and disables the button: a second click
  // before the box has gone cannot count.
  void CloseBy(dui::Button& button, int code);

  dui::Button* close_btn_ = nullptr;
  dui::Button* confirm_btn_ = nullptr;
  dui::Button* cancel_btn_ = nullptr;
  dui::Label* title_label_ = nullptr;
  dui::Label* content_label_ = nullptr;
  dui::Button* feedback_icon_ = nullptr;
  dui::Button* feedback_label_ = nullptr;
  FeedbackInfo feedback_;
  std::string feedback_label_template_;
};
