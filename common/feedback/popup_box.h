#pragma once

#include <string>
#include <string_view>

#include "platform/dui/window.h"
#include "src/wrapper/ui_reports.h"

// What the installer's two boxes share: the impressions of their elements, reported while a box
// exists ("dt_imp" when it is built, "dt_imp_end" when it is destroyed); the app's name as the
// window text; the window icon; the modal run centred on the owner; and the label templates.
//
// Threads: a box is built, run and destroyed on one thread that runs a message loop of the
// window toolkit (a UI thread); nothing else touches it.
class PopupBox : public dui::Window {
 public:
  static constexpr int kWindowIconResource = 101;

  ~PopupBox() override;

  // Whether this thread can show a box: it runs a message loop, which start-up makes only when
  // a display could be opened. Logs when it cannot, naming the box.
  static bool HasDisplay(std::string_view box);

  // `layout_text` with its "{}" filled by `value`; a text without "{}" stays as it is, and so
  // does one that is no usable template (logged).
  static std::string FillTemplate(const std::string& layout_text, const std::string& value);

 protected:
  PopupBox(std::string_view card_id, std::string_view source_card_id);

  // Sets the window icon and runs InitControls.
  void InitWindow() final;
  // Finds the box's controls and fills their first texts; false when one is missing.
  virtual bool InitControls() = 0;

  // Creates the window, hidden, under `parent` (none: kNoWindow) with the app's name as its
  // text. False, logged, when the layout cannot be built or lacks a control.
  bool CreateBox(dui::WindowHandle parent);
  // Centres the box on its owner (on the screen without one), shows it and runs it modally:
  // the code it was closed with (0 when the window system or the owner closed it).
  int RunCentred();

  // One "dt_clck" on `element_id` of the box, with the extra keys.
  void ReportBoxClick(std::string_view element_id, UiParams params = {}) const;

  // The control `name` as a T in `slot`; false (logged by the window) when there is none.
  template <typename T>
  bool Find(T*& slot, std::string_view name) {
    slot = FindControl<T>(name);
    return slot != nullptr;
  }

 private:
  std::string card_id_;
  std::string source_card_id_;
  bool controls_found_ = false;
};
