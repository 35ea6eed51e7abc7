// The custom-install card: the three option boxes and the folder choice with its advice boxes.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "common/feedback/tiny_message_box.h"
#include "platform/desktop/folder_picker.h"
#include "platform/dui/edit.h"
#include "platform/dui/option.h"
#include "platform/sysinfo/drives.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "utils/drive_probes.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using platform::desktop::FolderPick;

// The folder the installer makes inside the one chosen.
constexpr char kProductFolder[] = "Zerivivo";
// The picker's own title: "choose a folder".
constexpr char kPickerTitle[] = "选择文件夹";

std::string LetterText(wchar_t letter) { return utils::WideToUtf8(std::wstring(1, letter)); }

// Ends a picker whose answer is no longer wanted; logs when it had to be killed.
void CloseFolderPicker(platform::desktop::FolderPicker& picker) {
  using platform::desktop::FolderPicker;
  switch (picker.Close()) {
    case FolderPicker::Closing::kNotRunning:
    case FolderPicker::Closing::kTerminated:
      return;
    case FolderPicker::Closing::kKilled:
      Log("folder picker killed, it did not end within {} ms of SIGTERM", FolderPicker::kTermWait.count());
      return;
    case FolderPicker::Closing::kStillRunning:
      Log("folder picker still running after SIGKILL, left to end on its own");
      return;
  }
}

}  // namespace

void InstallWindow::OnClickOption(dui::Option* option) {
  GlobalConfig& config = GlobalConfig::Instance();
  // The click arrives before the box flips: the new state is the opposite of the shown one.
  const bool selected = !option->selected();
  const int32_t value = selected ? 1 : 0;
  if (option == start_menu_option) {
    config.create_start_menu_link = value;
  } else if (option == desktop_link_option) {
    config.create_desktop_link = value;
    // Clicked back or not, the user has decided about the desktop shortcut.
    config.desktop_link_touched = true;
  } else {
    config.auto_start_market = value;
  }
  ReportClick(kCustomInstallCard, option->name(), {{"setup", selected ? "enable" : "disable"}});
}

void InstallWindow::OnClickButtonBrowse() {
  ReportClick(kCustomInstallCard, "browse_btn", {});
  const std::optional<fs::path> chosen = PickFolder();
  // A stop that came while the picker was open has closed the window: no box any more.
  if (!chosen || exiting) return;
  // The folder must be there or be made, with its parents.
  std::error_code ec;
  if (chosen->is_absolute()) fs::create_directories(*chosen, ec);
  if (!chosen->is_absolute() || !fs::is_directory(*chosen, ec)) {
    Log("chosen folder can not be used: {}", chosen->string());
    return;
  }
  const fs::path candidate = *chosen / kProductFolder;
  const std::optional<platform::sysinfo::PathMount> mount = platform::sysinfo::PathMountOf(*chosen);
  const std::optional<wchar_t> letter = mount ? mount->letter : std::nullopt;
  const GlobalConfig& config = GlobalConfig::Instance();
  if (letter && !utils::IsUsbDrive(*letter) && utils::IsNtfsOrRefs(*letter)) {
    install_path_edit->SetText(candidate.string());
    const wchar_t ssd = config.ssd_drive;
    const std::vector<wchar_t>& candidates = config.candidate_drives;
    if (ssd != 0 && *letter != ssd && std::find(candidates.begin(), candidates.end(), *letter) == candidates.end()) {
      ShowAdvice("install_ssd_tip_card",
                 fmt::format("该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验",
                             LetterText(*letter), LetterText(ssd)));
    }
    return;
  }
  // A folder on a mount without a letter (tmpfs, a network file system) is named by the mount.
  const std::string drive = letter ? LetterText(*letter) : mount ? mount->mount_point.string() : chosen->string();
  ShowAdvice("removeable_tip_card",
             fmt::format("该目录所在的{}盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
                         drive));
}

std::optional<fs::path> InstallWindow::PickFolder() {
  platform::desktop::FolderPicker picker(kPickerTitle);
  FolderPick pick;
  if (picker.pid() == 0) {
    pick = picker.Wait();  // the failure, at once
  } else {
    std::atomic<bool> answered{false};
    const dui::WindowHandle window = handle();
    std::thread waiter([&pick, &answered, &picker, window] {
      pick = picker.Wait();
      answered = true;
      // Wakes the loop below.
      dui::Post(window, kFolderPickedMessage);
    });
    // The picker's window belongs to this one while it is open, as a dialog of its own would.
    // A stop closes this window meanwhile: the picker must not outlive it.
    RunUnderDialog(picker.pid(), [&answered] { return answered.load(); });
    if (!answered) CloseFolderPicker(picker);
    waiter.join();
  }
  switch (pick.outcome) {
    case FolderPick::Outcome::kChosen:
      return pick.folder;
    case FolderPick::Outcome::kCancelled:
    case FolderPick::Outcome::kClosed:
      return std::nullopt;
    case FolderPick::Outcome::kFailed:
      break;
  }
  Log("folder picker fail, start error: {}, exit code: {}", pick.start_error, pick.exit_code);
  return std::nullopt;
}

void InstallWindow::ShowAdvice(std::string_view card_id, const std::string& text) {
  // The advice only informs: its answer changes nothing.
  TinyMessageBox::ShowMessageBox(handle(), card_id, CurrentCard().card_id, "安装建议", text, feedback(), "确定", "");
}
