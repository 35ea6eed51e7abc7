/*
 * Runs the post-install steps: the shortcuts, chosen by configuration and a registry mark, then
 * one of three ways of starting the store.
 */
#include "src/wrapper/after_install.h"

#include "src/global_config/global_config.h"
#include "src/tool/store_launch.h"
#include "src/tool/store_shortcut.h"
#include "utils/registry_marks.h"

namespace {

constexpr int kFromDesktop = 2;
constexpr int kFromStartMenu = 4;

}  // namespace

void CreateShortcutsAfterInstall() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const utils::RegistryMark mark(utils::kDesktopLinkMark);
  const int32_t desktop_link = config.create_desktop_link.value_or(0);
  // An unticked option (touched, value 0) sets the mark, so later runs never make the desktop
  // shortcut. After a creation the mark is set only on success, so a failed creation is tried
  // again on the next call.
  if (config.desktop_link_touched && desktop_link == 0) {
    mark.Set();
  } else if (!mark.IsSet() && desktop_link == 1) {
    if (CreateStoreShortcut(&utils::Shortcut::CreateOnDesktop, kFromDesktop)) mark.Set();
  }
  if (config.create_start_menu_link.value_or(0) == 1) {
    CreateStoreShortcut(&utils::Shortcut::CreateInStartMenu, kFromStartMenu);
  }
}

void LaunchMarketAfterInstall() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const std::string content = config.client_pseudo_protocol.value_or(std::string());
  if (!content.empty()) {
    LaunchMarketWithContent(content);
  } else if (config.ShouldPullUpApp()) {
    NotifyMarketLaunch();
  } else {
    DirectlyLaunchMarket();
  }
}
