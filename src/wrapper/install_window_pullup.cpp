// The app pull-up after the install: the store client installs the app while the window
// follows it on the installing card.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/dui/label.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/tool/install_source.h"
#include "src/tool/store_launch.h"
#include "src/wrapper/install_window.h"

namespace {

// The engine's name in the texts while the store installs it instead of the app.
constexpr char kEngineName[] = "虚拟化组件";
constexpr int kEngineStartingAppType = 1;

// The progress text as a fraction 0 to 1; empty when the whole text is not a finite number.
std::optional<double> AppProgress(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // A value beyond double's range is out of range here; NaN and infinity parse, and are refused.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

bool InstallWindow::StartAppPullUp() {
  GlobalConfig& config = GlobalConfig::Instance();
  if (!config.ShouldPullUpApp() || config.install_priority.value_or(0) != 1) return false;
  FollowStore();
  LaunchStoreInstallAndNotice(static_cast<uint32_t>(config.channel_id.value_or(0)), config.app_id.value_or(""),
                              config.app_type.value_or(0), GetInstallSourceApkChannel());
  return true;
}

void InstallWindow::HandleAppStatus(const InstallerAppInstallState& state) {
  const std::string name = state.is_installing_engine ? std::string(kEngineName) : app_name();
  GlobalConfig& config = GlobalConfig::Instance();
  const std::string& s = state.state;
  if (s == "app_downloading") {
    ShowAppDownload(state, name);
  } else if (s == "app_download_complete") {
    installing_precent_label->SetText(config.app_type.value_or(0) == kEngineStartingAppType
                                          ? std::string("正在启动虚拟化组件，请稍后...")
                                          : fmt::format("{:.2f}% 正在下载{}，请稍后...", 100.0, name));
  } else if (s == "app_install_start" || s == "app_installing") {
    installing_precent_label->SetText(fmt::format("正在安装{}，请稍后...", name));
  } else if (s == "app_download_error" || s == "app_install_error") {
    config.install_priority = 0;
    SwitchCard(CurrentCard().card_id, kInstallCompleteCard, false);
  } else if (s == "app_install_complete") {
    SwitchCard(CurrentCard().card_id, kInstallCompleteCard, false);
  } else if (s == "app_download_pause" || s == "app_download_removed" || s == "zerivivo_store_exit") {
    // The close rules decide: the quit box asks while the window has not exited.
    Close(1);
  }
}

void InstallWindow::ShowAppDownload(const InstallerAppInstallState& state, std::string_view name) {
  const std::optional<double> progress = AppProgress(state.progress);
  if (!progress) {
    LogBadProgress(state.progress);
    return;
  }
  const double shown = 100 * progress_scale + 100 * *progress * (1 - progress_scale);
  installing_precent_label->SetText(fmt::format("{:.2f}% 正在下载{}，请稍后...", shown, name));
  installing_progress->SetValue(static_cast<int>(shown));
}

void InstallWindow::OnStoreGone() {
  GlobalConfig::Instance().install_priority = 0;
  SwitchCard(CurrentCard().card_id, kInstallCompleteCard, false);
}
