#include "src/wrapper/sdk_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/label.h"
#include "platform/dui/notification.h"
#include "platform/dui/option.h"
#include "platform/dui/progress.h"
#include "src/global_config/app_id.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/after_install.h"
#include "src/wrapper/app_detail.h"
#include "src/wrapper/bring_to_front.h"
#include "src/wrapper/picture_download.h"
#include "src/wrapper/progress_texts.h"
#include "utils/client_paths.h"
#include "utils/logger.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace {

constexpr char kProductName[] = "BriselPavoli";
// The package names that stand for an SDK product rather than an app.
constexpr std::string_view kSdkProductPrefix = "com.ziravizi.install.";
// The share of the progress bar the engine fills when the store installs the app after it.
constexpr double kPriorityProgressScale = 0.6;
// The store client's engine that needs no store start once the app's download is complete.
constexpr std::string_view kDravoEngine = "DravoApp";
// A display name from the service is cut to this many characters.
constexpr size_t kDisplayNameLimit = 64;
// The app icon blocks the window's construction: it is small, and a slow download is cut off.
constexpr int64_t kIconByteLimit = 1 << 20;
constexpr std::chrono::seconds kIconTimeLimit{15};
constexpr dui::Argb kEnabledTextColour = 0xffffffff;
constexpr dui::Argb kDisabledTextColour = 0xffa9a9a9;
constexpr dui::Argb kFailureTextColour = 0xffff0055;

// The app name as the boxes and the quit text show it: without control characters, at most
// kDisplayNameLimit characters (malformed UTF-8 counts as U+FFFD).
std::string CleanDisplayName(const std::string& name) {
  std::wstring clean;
  for (wchar_t c : utils::Utf8ToWide(name)) {
    if (clean.size() == kDisplayNameLimit) break;
    const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    if (!control) clean.push_back(c);
  }
  return utils::WideToUtf8(clean);
}

// The store's download progress, 0 to 1; none for a text that is not a finite decimal number.
std::optional<double> ReadFraction(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0, 1.0);
}

std::string InstallingText(std::string_view name) { return fmt::format("正在安装{}，请稍后...", name); }

}  // namespace

SdkWindow::SdkWindow() {
  LoadAppInfo();
  const bool engine_first = !IsClientInstalled() && GlobalConfig::Instance().install_priority.value_or(0) == 1;
  progress_scale = engine_first ? kPriorityProgressScale : 1.0;
}

SdkWindow::~SdkWindow() = default;

void SdkWindow::LoadAppInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::string app_id = config.app_id.value_or(std::string());
  if (app_id.empty() || app_id.starts_with(kSdkProductPrefix)) return;
  // The app id names the icon's file.
  if (!IsValidAppId(app_id)) {
    Log("app id not usable, no app detail: {}", app_id);
    return;
  }
  const std::optional<AppDetail> detail = GetAppDetail(app_id);
  if (!detail) {
    Log("no app detail for {}", app_id);
    return;
  }
  // The window keeps the name it was made with; the boxes and the quit text take this one.
  if (std::string name = CleanDisplayName(detail->app_name); !name.empty()) config.display_name = std::move(name);

  const std::filesystem::path resources = ClientPaths::GetTempDir(2);
  if (resources.empty()) {
    Log("no install-resources folder, app icon not downloaded");
    return;
  }
  // Only the libcurl stack: the construction waits for it.
  const std::filesystem::path icon = resources / fmt::format("{}.png", app_id);
  if (wrapper::DownloadPicture({.url = detail->downloader_icon,
                                .target = icon,
                                .max_bytes = kIconByteLimit,
                                .winhttp_retry = false,
                                .time_limit = kIconTimeLimit})) {
    icon_path_ = icon;
  }
}

bool SdkWindow::InitControls() {
  bool found = true;
  const auto find = [&]<typename T>(T*& slot, std::string_view name) {
    slot = FindControl<T>(name);
    found = found && slot != nullptr;
  };
  find(title_label, "title_label");
  find(content_label, "content_label");
  find(app_label, "app_label");
  find(app_name_label, "app_name_label");
  find(cancel_btn, "cancel_btn");
  find(confirm_btn, "confirm_btn");
  if (!found) return false;
  SetStartTexts();
  return true;
}

void SdkWindow::SetStartTexts() {
  title_label->SetText(fmt::format("是否安装【{}】", app_name()));
  content_label->SetText(fmt::format("电脑上运行【{}】需由{}提供移动应用引擎服务", app_name(), kProductName));
  app_name_label->SetText(app_name());
  // A picture the toolkit refuses leaves the layout's in place (logged).
  if (!icon_path_.empty()) app_label->SetBkImage(icon_path_.string());
}

void SdkWindow::SetInstallingTexts() {
  title_label->SetText(fmt::format("【{}】安装中", app_name()));
  content_label->SetText(fmt::format("移动应用引擎服务由{}提供", kProductName));
}

void SdkWindow::Exec() {
  GlobalConfig& config = GlobalConfig::Instance();
  if (!CreateInstallWindow()) {
    config.error_code = kNoFrontEnd;
    Log("no install window, install not started, error_code: {}", config.error_code);
    return;
  }
  const bool at_once = IsClientInstalled() || config.install_mode.value_or(0) == 1;
  SetCurrentCard({std::string(kInstallStartCard), at_once});
  ReportSdkStartCardImpression(true, at_once);
  if (at_once) StartInstall(true);
  BringWindowToFront(*this);
  RunModal();
}

void SdkWindow::UpdateInstallButton(bool enabled) {
  confirm_btn->SetEnabled(enabled);
  confirm_btn->SetNormalImage(enabled ? "img/sdk_confirm_btn_normal.png" : "img/sdk_confirm_btn_disable.png");
  confirm_btn->SetHotImage(enabled ? "img/sdk_confirm_btn_hover.png" : "img/sdk_confirm_btn_disable.png");
  confirm_btn->SetPushedImage(enabled ? "img/sdk_confirm_btn_hover.png" : "img/sdk_confirm_btn_disable.png");
  confirm_btn->SetTextColour(enabled ? kEnabledTextColour : kDisabledTextColour);
}

void SdkWindow::OnNotify(const dui::Notification& notification) {
  if (notification.type != dui::NotifyType::kClick) return;
  dui::Control* sender = notification.sender;
  if (sender == close_btn) {
    Close(1);
  } else if (sender == authorize_option) {
    OnClickAuthorize();
  } else if (sender == cancel_btn) {
    ReportClick(kInstallStartCard, "cancel_btn", {});
    Exit();
  } else if (sender == confirm_btn) {
    StartInstall(false);
  } else if (sender == agreement_label) {
    OpenUserAgreement();
  } else if (sender == policy_label) {
    OpenPrivacyPolicy();
  }
}

void SdkWindow::OnCustomMessage(int id, dui::Payload* payload, bool& handled) {
  if (id != kInstallStatusMessage && id != kAppStatusMessage) {
    handled = false;
    return;
  }
  handled = true;
  if (id == kInstallStatusMessage) {
    // Also while the window closes: the run's end (a stop's stage 101) is still reported.
    if (const InstallStatus* status = dui::PayloadValue<InstallStatus>(payload)) HandleInstallStatus(*status);
  } else if (const auto* state = dui::PayloadValue<InstallerAppInstallState>(payload); state && !exiting) {
    // Once the window has begun to close, the store's states are of no use: a second completion
    // would close it again and report the card once more.
    HandleAppStatus(*state);
  }
}

void SdkWindow::StartInstall(bool automatic) {
  ReportClickLegacy(kInstallStartCard, "confirm_btn", automatic, {});
  ReportSdkStartCardImpression(false, automatic);
  SetCurrentCard({std::string(kInstallingCard), false});
  SetInstallingTexts();
  install_start_card->SetVisible(false);
  installing_card->SetVisible(true);
  ReportSdkInstallingCardImpression(true);
  if (IsClientInstalled()) {
    // No install: the store installs the app, and the window follows its states.
    FollowStore();
    LaunchMarketAfterInstall();
  } else if (!StartTask()) {
    Log("install task not started: no engine");
  }
}

void SdkWindow::ShowPercent(double percent, std::string_view name) {
  installing_precent_label->SetText(fmt::format("{:.2f}% 正在下载{}，请稍后...", percent, name));
  installing_progress->SetValue(static_cast<int>(percent));
}

void SdkWindow::HandleInstallStatus(const InstallStatus& status) {
  switch (status.stage) {
    case kDownloading:
      ShowPercent(ShownPercent(status.percent) * progress_scale, ComponentName(status.type));
      progress_shown_ = true;
      break;
    case kBeginInstall:
      SetInstalling(true);
      break;
    case kInstalling:
      installing_precent_label->SetText(InstallingText(ComponentName(status.type)));
      // The bar stays where the download left it.
      if (!progress_shown_) installing_progress->SetValue(static_cast<int>(ShownPercent(status.percent) * progress_scale));
      break;
    case kInstalled:
      CloseButtonBack();
      break;
    case kFinish:
      CloseButtonBack();
      OnInstallDone(true);
      break;
    case kError:
    case kRemoved:
      CloseButtonBack();
      ShowInstallError();
      ReportInstallError({});
      break;
    default:
      break;
  }
}

void SdkWindow::HandleAppStatus(const InstallerAppInstallState& state) {
  const GlobalConfig& config = GlobalConfig::Instance();
  std::string name = app_name();
  if (state.is_installing_engine) {
    const int app_type = state.app_type.value_or(0);
    name = ComponentName(app_type == 2 || app_type == 3 ? kComponentChatMiniProgram : kComponentVirtualisation);
  }

  if (state.state == "app_downloading") {
    const std::optional<double> fraction = ReadFraction(state.progress);
    if (!fraction) {
      LogBadProgress(state.progress);
      return;
    }
    ShowPercent((*fraction * (1 - progress_scale) + progress_scale) * 100, name);
  } else if (state.state == "app_download_complete") {
    installing_precent_label->SetText(config.app_type.value_or(0) == 1 ? std::string("正在启动虚拟化组件，请稍后...")
                                                                       : InstallingText(name));
    if (state.engine_name.value_or(std::string()) == kDravoEngine) {
      installing_progress->SetValue(100);
      OnInstallDone(false);
    }
  } else if (state.state == "app_install_start" || state.state == "app_installing") {
    installing_precent_label->SetText(InstallingText(name));
    installing_progress->SetValue(100);
  } else if (state.state == "app_install_complete") {
    ReportSdkInstallingCardImpression(false);
    Exit();
  } else if (state.state == "app_download_error" || state.state == "app_download_pause" ||
             state.state == "app_download_removed" || state.state == "zerivivo_store_exit") {
    ShowInstallError();
  }
}

void SdkWindow::ShowInstallError() {
  installing_precent_label->SetText("安装失败，请重新尝试下载");
  installing_precent_label->SetTextColour(kFailureTextColour);
}

void SdkWindow::OnInstallDone(bool launch) {
  if (!utils::RegistryMark(utils::kSdkInstallMark).Set()) Log("set mark fail: pczuq.sdk.mark");
  // With install priority 1 the window stays and finishes with the app's states.
  const bool stays = GlobalConfig::Instance().install_priority.value_or(0) == 1;
  if (launch) {
    if (stays) FollowStore();
    LaunchMarketAfterInstall();
  }
  CreateShortcutsAfterInstall();
  if (stays) return;
  ReportSdkInstallingCardImpression(false);
  Exit();
}

void SdkWindow::OnStoreGone() {
  if (exiting) return;
  HandleAppStatus({GlobalConfig::Instance().app_id.value_or(std::string()), "zerivivo_store_exit", "", false});
}
