#pragma once

#include <filesystem>
#include <string>

#include "src/wrapper/install_ui.h"

// The SDK-mode window (layout "quorbel_install_sdk_ui.xml", class "zerivivo_install_sdk"), shown
// when a host application asks for one app to be installed with the engine: the app's name and
// icon (from the app-detail service) with the consent, install and cancel; then one progress bar
// that the engine's install fills up to the progress scale and the store client's download of
// the app fills the rest; the window closes when the app is installed (or, unless the install
// priority is 1, when the engine's install has finished). The store's app states count once the
// window has started the store to follow the app; a store that goes away before the app's final
// state ends the wait with the failure text.
//
// Threads: as InstallUI. The constructor blocks its thread for the app-detail request and the
// icon download (each cut off after 15 s).
class SdkWindow : public InstallUI {
 public:
  static constexpr dui::Size kWindowSize{606, 412};

  SdkWindow();
  ~SdkWindow() override;

  std::string GetWindowClassName() const override { return "zerivivo_install_sdk"; }
  std::string GetSkinFile() const override { return "quorbel_install_sdk_ui.xml"; }
  bool InitControls() override;

  void UpdateInstallButton(bool enabled) override;
  void OnCustomMessage(int id, dui::Payload* payload, bool& handled) override;
  void OnNotify(const dui::Notification& notification) override;
  // The store watch found no store client: handled as the store's "zerivivo_store_exit".
  void OnStoreGone() override;

  // Engine stages on the UI thread: progress, the install stage's closing rule, completion and
  // failure.
  void HandleInstallStatus(const InstallStatus& status) override;
  // The store client's states of the configured app, on the UI thread, once the window follows
  // the store it started (before, and those of other apps, are dropped by InstallUI).
  void HandleAppStatus(const InstallerAppInstallState& state) override;
  // Creates the window and runs it until it has closed; with the client installed (or install
  // mode 1) the install starts at once. Without a display (or a usable layout) nothing starts:
  // error code 64.
  void Exec() override;

  // The downloaded app icon; empty when there is none.
  const std::filesystem::path& icon_path() const { return icon_path_; }

 private:
  // Asks the app-detail service about the configured app: its name becomes the display name,
  // its icon is downloaded into the install-resources folder.
  void LoadAppInfo();
  void SetStartTexts();
  void SetInstallingTexts();
  void StartInstall(bool automatic);
  void ShowInstallError();
  void OnInstallDone(bool launch);
  void ShowPercent(double percent, std::string_view name);

  dui::Label* title_label = nullptr;
  dui::Label* content_label = nullptr;
  dui::Label* app_label = nullptr;
  dui::Label* app_name_label = nullptr;
  dui::Button* cancel_btn = nullptr;
  dui::Button* confirm_btn = nullptr;
  std::filesystem::path icon_path_;
  bool progress_shown_ = false;
};
