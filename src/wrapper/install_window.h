#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "src/wrapper/install_ui.h"

namespace dui {
class Edit;
}  // namespace dui

// The normal install window (layout "quorbel_install_ui.xml", class "zerivivo_install"): the
// start card with the consent, the links, the install button and the way into the custom card;
// the custom card with the folder choice and the shortcut and auto-start options; the installing
// card with progress, failure texts and the carousel, and, when an app is pulled up after the
// install, the store client's progress with it; and the completion, which makes the shortcuts,
// starts the store and closes the window without waiting for the user. With the client already
// installed it goes straight to the completion without showing itself.
// Threads: as InstallUI.
class InstallWindow : public InstallUI {
 public:
  static constexpr int kCarouselTimerId = 1;
  static constexpr int kCarouselIntervalMs = 5000;
  static constexpr unsigned kCarouselPages = 4;
  // Client sizes of the cards: the custom card is taller.
  static constexpr dui::Size kStartSize{664, 480};
  static constexpr dui::Size kCustomSize{664, 580};
  // The folder picker has answered (no payload): wakes the loop that waits for it.
  static constexpr int kFolderPickedMessage = 1044;

  InstallWindow();
  ~InstallWindow() override;

  std::string GetWindowClassName() const override { return "zerivivo_install"; }
  std::string GetSkinFile() const override { return "quorbel_install_ui.xml"; }
  bool InitControls() override;

  void UpdateInstallButton(bool enabled) override;
  void OnCustomMessage(int id, dui::Payload* payload, bool& handled) override;
  void OnNotify(const dui::Notification& notification) override;
  // The store watch of the app pull-up found no store client: the completion, without the
  // install priority.
  void OnStoreGone() override;

  // Engine stages on the UI thread: progress, the install stage's closing rule, completion and
  // failure.
  void HandleInstallStatus(const InstallStatus& status) override;
  // The store client's states of the configured app once it is pulled up after the install
  // (before, and those of other apps, are dropped by InstallUI): its download fills the rest of
  // the bar, its end (or failure) completes the window, a pause, a removal or the store's exit
  // asks to close.
  void HandleAppStatus(const InstallerAppInstallState& state) override;
  // Creates the window and runs it until it has closed; with the client installed, completes
  // at once. Without a display (or a usable layout) no install starts: error code 64.
  void Exec() override;

  // The carousel page shown (0 to 3).
  unsigned carousel_page() const { return carousel_page_; }

 private:
  void SwitchCard(std::string_view old_card, std::string_view new_card, bool legacy);
  // The app pull-up look: the app to be pulled up is shown instead of the product.
  static bool AppPullUpLook();
  void UpdateAppTexts(std::string_view card);
  void ShowCompleteCard();
  void OnClickComplete();
  void StartInstall();
  void UpdateFeedbackLabel();
  void ShowProgress(const InstallStatus& status);
  void ShowFailure();
  // The first carousel picture and the carousel timer, at the switch to the installing card.
  void StartCarousel();
  void ShowCarouselPage(unsigned page);
  static std::string CarouselPicture(unsigned page);

  // --- Custom-install options and folder choice (install_window_custom.cpp) ---
  // A click on one of the three option boxes, before the box flips.
  void OnClickOption(dui::Option* option);
  void OnClickButtonBrowse();
  // Runs the folder picker on a thread while this window keeps painting and takes no input;
  // the folder chosen, or none (cancelled, failed (logged), or the window closed by a stop
  // meanwhile, which ends the picker).
  std::optional<std::filesystem::path> PickFolder();
  // The advice box of the folder choice, with `text` and one OK button.
  void ShowAdvice(std::string_view card_id, const std::string& text);

  // --- App pull-up after the install (install_window_pullup.cpp) ---
  // At stage 8: when an app is to be pulled up with install priority 1, hands the app to the
  // store client, starts the store watch and keeps the installing card; true then.
  bool StartAppPullUp();
  // The app's download progress text and bar; a progress that is not a finite number changes
  // nothing.
  void ShowAppDownload(const InstallerAppInstallState& state, std::string_view name);

  dui::Button* mini_btn = nullptr;
  dui::Container* display_card = nullptr;
  dui::Container* main_display_card = nullptr;
  dui::Container* main_logo_card = nullptr;
  dui::Container* app_logo_card = nullptr;
  dui::Label* app_install_name_label = nullptr;
  dui::Label* app_install_tips_label = nullptr;
  dui::Container* installing_display_card = nullptr;
  std::array<dui::Button*, kCarouselPages> carousel_btns{};
  dui::Button* install_btn = nullptr;
  dui::Button* expand_btn = nullptr;
  dui::Button* expand_label = nullptr;
  dui::Container* custom_install_card = nullptr;
  dui::Edit* install_path_edit = nullptr;
  dui::Button* browse_btn = nullptr;
  dui::Option* start_menu_option = nullptr;
  dui::Option* desktop_link_option = nullptr;
  dui::Option* auto_start_option = nullptr;
  dui::Button* feedback_icon = nullptr;
  dui::Button* feedback_label = nullptr;
  dui::Button* complete_btn = nullptr;
  unsigned carousel_page_ = 0;
  std::string feedback_label_template_;
  // The carousel pictures' download, started with the window and ended (stopped, joined) with
  // it: a transfer must not outlive the window that shows its picture.
  std::atomic<bool> carousel_stop_{false};
  std::thread carousel_thread_;
};
