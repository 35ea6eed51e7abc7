/*
 * Maps the configuration to one installer front-end and supplies start-up's window hooks.
 * ChooseFrontEnd picks a kind from the install mode and install UI. MakeFrontEnd looks that kind
 * up in the kFrontEnds table, builds it and links it to the bus. GetStartUpUi returns a fixed
 * table of functions that start-up calls before any front-end exists.
 */
#include "src/boot/front_ends.h"

#include "common/feedback/tiny_message_box.h"
#include "platform/dui/post.h"
#include "src/boot/window_system.h"
#include "src/boot/ui_thread.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/feedback_info.h"
#include "src/wrapper/install_silent.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/sdk_window.h"

namespace {

template <typename FrontEnd>
std::shared_ptr<InstallWrapper> Make() {
  return std::make_shared<FrontEnd>();
}

using FrontEndMaker = std::shared_ptr<InstallWrapper> (*)();

struct FrontEndRow {
  FrontEndKind kind;
  FrontEndMaker make;
};

constexpr FrontEndRow kFrontEnds[] = {
    {FrontEndKind::kSilent, &Make<InstallSilent>},
    {FrontEndKind::kSdkWindow, &Make<SdkWindow>},
    {FrontEndKind::kNormalWindow, &Make<InstallWindow>},
};

// The class of the normal install window, which a second instance brings to view.
constexpr char kInstallWindowClass[] = "zerivivo_install";

// A silent run shows nothing, so it opens no display.
void ApplySkin() {
  // Silent mode is install_mode 2; ChooseFrontEnd and RefuseSecondInstance test the same value, so
  // all three must stay in step.
  if (GlobalConfig::Instance().install_mode.value_or(0) != 2) OpenUiThread(OpenWindowSystem());
}

int ShowSecondInstanceBox(std::string_view card_id, std::string_view source_card_id, std::string_view title,
                          std::string_view text, std::string_view ok_text) {
  return TinyMessageBox::ShowMessageBox(dui::kNoWindow, card_id, source_card_id, title, text, FeedbackInfo(), ok_text,
                                        "");
}

bool ShowInstallWindow() { return ShowWindowOfClass(kInstallWindowClass); }

constexpr StartUpUi kStartUpUi = {
    .apply_skin = &ApplySkin,
    .show_second_instance_box = &ShowSecondInstanceBox,
    .show_install_window = &ShowInstallWindow,
};

}  // namespace

FrontEndKind ChooseFrontEnd(const GlobalConfig& config) {
  // The install mode wins over the install UI: mode 2 with UI 1 still gives kSilent, and a missing
  // mode counts as 0.
  if (config.install_mode.value_or(0) == 2) return FrontEndKind::kSilent;
  if (config.install_ui == 1) return FrontEndKind::kSdkWindow;
  return FrontEndKind::kNormalWindow;
}

std::shared_ptr<InstallWrapper> MakeFrontEnd(FrontEndKind kind) {
  for (const FrontEndRow& row : kFrontEnds) {
    if (row.kind != kind) continue;
    std::shared_ptr<InstallWrapper> front_end = row.make();
    // The front-end is handed its own shared pointer, which makes it reachable from its bus
    // handlers before anyone uses it.
    front_end->SetIpcTarget(front_end);
    return front_end;
  }
  // A kind with no row in the table yields nullptr, so callers must check the result.
  return nullptr;
}

const StartUpUi& GetStartUpUi() { return kStartUpUi; }
