#pragma once

#include <memory>
#include <string_view>

class InstallWrapper;
class GlobalConfig;

// The front-ends this build has, and the start-up's window hooks. Window builds fill in the
// table in front_ends.cpp; nothing else changes when a window front-end is added.

enum class FrontEndKind {
  kSilent,        // install mode 2
  kSdkWindow,     // install UI 1
  kNormalWindow,  // anything else
};

// The kind the configuration asks for.
FrontEndKind ChooseFrontEnd(const GlobalConfig& config);

// A new front-end of that kind, already reachable from its bus handlers; empty when this build
// has no maker for it.
std::shared_ptr<InstallWrapper> MakeFrontEnd(FrontEndKind kind);

// What start-up shows before any front-end exists.
struct StartUpUi {
  // Gives the window toolkit its skin: opens the display, when there is one, for the entry
  // thread, which becomes the UI thread (ui_thread.h).
  void (*apply_skin)();
  // The modal box that tells a second instance that another installer runs (OK button only);
  // returns the code of the button that closed it, 0 at once without a display.
  int (*show_second_instance_box)(std::string_view card_id, std::string_view source_card_id, std::string_view title,
                                  std::string_view text, std::string_view ok_text);
  // Shows the first instance's "zerivivo_install" window normal and raised when one exists;
  // false when none or without a display.
  bool (*show_install_window)();
};

const StartUpUi& GetStartUpUi();
