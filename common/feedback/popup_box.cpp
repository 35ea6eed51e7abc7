/*
 * Provides the behaviour that the popup boxes share on top of the toolkit window. Building and
 * destroying a box report the start and end of its impression, so the reported span is the
 * object's lifetime. CreateBox builds the window and refuses a layout in which InitControls did
 * not find every control. RunCentred centres the box and runs it modally.
 */
#include "common/feedback/popup_box.h"

#include <fmt/format.h>

#include <utility>

#include "platform/dui/message_loop.h"
#include "src/global_config/global_config.h"
#include "utils/logger.h"

PopupBox::PopupBox(std::string_view card_id, std::string_view source_card_id)
    : card_id_(card_id), source_card_id_(source_card_id) {
  // The report is made as soon as the box is built, even if CreateBox later fails.
  ReportPopupImpression(true, card_id_, source_card_id_);
}

PopupBox::~PopupBox() { ReportPopupImpression(false, card_id_, source_card_id_); }

bool PopupBox::HasDisplay(std::string_view box) {
  // A thread that has no current message loop cannot show a window.
  if (dui::MessageLoop::Current() != nullptr) return true;
  Log("no display, box not shown: {}", box);
  return false;
}

std::string PopupBox::FillTemplate(const std::string& layout_text, const std::string& value) {
  try {
    // fmt::runtime is needed because the template comes from the layout at run time. Extra
    // arguments are ignored, so a text without "{}" comes back unchanged.
    return fmt::format(fmt::runtime(layout_text), value);
  } catch (const fmt::format_error& e) {
    Log("label template \"{}\" not used: {}", layout_text, e.what());
    return layout_text;
  }
}

void PopupBox::InitWindow() {
  SetIcon(kWindowIconResource);
  // The result is kept for CreateBox to read. If InitWindow does not run, it stays false and the
  // box is refused.
  controls_found_ = InitControls();
}

bool PopupBox::CreateBox(dui::WindowHandle parent) {
  if (!Create(parent, GlobalConfig::Instance().AppName(), false)) return false;
  // If InitControls did not run or did not succeed, the window exists but the box is not run.
  if (!controls_found_) Log("box {}: its layout lacks a control", GetWindowClassName());
  return controls_found_;
}

int PopupBox::RunCentred() {
  Centre();
  return RunModal();
}

void PopupBox::ReportBoxClick(std::string_view element_id, UiParams params) const {
  ReportPopupClick(card_id_, source_card_id_, element_id, std::move(params));
}
