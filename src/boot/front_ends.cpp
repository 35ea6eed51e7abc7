#include "src/boot/front_ends.h"

#include <cstdio>
#include <string>

#include "src/global_config/global_config.h"
#include "src/wrapper/install_silent.h"

namespace {

constexpr int kButtonOk = 1;

template <typename FrontEnd>
std::shared_ptr<InstallWrapper> Make() {
  return std::make_shared<FrontEnd>();
}

using FrontEndMaker = std::shared_ptr<InstallWrapper> (*)();

struct FrontEndRow {
  FrontEndKind kind;
  FrontEndMaker make;
};

// This build has no windows: only the silent front-end.
constexpr FrontEndRow kFrontEnds[] = {
    {FrontEndKind::kSilent, &Make<InstallSilent>},
};

// Without windows the box is a message on the standard error stream, answered with OK.
int PrintSecondInstanceBox(std::string_view /*card_id*/, std::string_view /*source_card_id*/, std::string_view title,
                           std::string_view text, std::string_view /*ok_text*/) {
  const std::string message = std::string(title) + ": " + std::string(text) + "\n";
  std::fputs(message.c_str(), stderr);
  return kButtonOk;
}

bool NoInstallWindow() { return false; }

constexpr StartUpUi kStartUpUi = {
    .apply_skin = nullptr,
    .show_second_instance_box = &PrintSecondInstanceBox,
    .show_install_window = &NoInstallWindow,
};

}  // namespace

FrontEndKind ChooseFrontEnd(const GlobalConfig& config) {
  if (config.install_mode.value_or(0) == 2) return FrontEndKind::kSilent;
  if (config.install_ui == 1) return FrontEndKind::kSdkWindow;
  return FrontEndKind::kNormalWindow;
}

std::shared_ptr<InstallWrapper> MakeFrontEnd(FrontEndKind kind) {
  for (const FrontEndRow& row : kFrontEnds) {
    if (row.kind != kind) continue;
    std::shared_ptr<InstallWrapper> front_end = row.make();
    front_end->SetIpcTarget(front_end);
    return front_end;
  }
  return nullptr;
}

const StartUpUi& GetStartUpUi() { return kStartUpUi; }
