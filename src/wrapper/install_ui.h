#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dui/window.h"
#include "src/tool/feedback/feedback_info.h"
#include "src/wrapper/install_wrapper.h"
#include "src/wrapper/store_watch.h"
#include "src/wrapper/ui_reports.h"
#include "utils/peer_text.h"

namespace dui {
class Button;
class Container;
class Label;
class Option;
class Progress;
}  // namespace dui

// The base of the install windows: a toolkit window that is also a front-end. It carries what
// the windows share: the engine's and the store client's notifications handed from worker
// threads to the UI thread as messages 1040 and 1041, the feedback group fetched on a thread of
// its own and handed over as message 1042, the controls common to the layouts (close button,
// consent box and links of the start card, percent label and bar of the installing card), the
// current card the reports read, the close rules with the quit box and the safety timer, the
// window form of Exit, and the following of the store client once the window has started it for
// the app: from then on the store's app states of the configured app count and the store watch
// looks for its process. App states that come before, and those of any other app, are dropped
// with a bounded log line: any local process can send them, a store may still report an app of
// an earlier run, and a store may install several apps at once.
//
// Threads: the window and its controls belong to the UI thread (the entry thread, which runs
// the modal loop). OnInstallStatus and OnAppStatus only copy and post; Exit may also run on a
// bus handler thread, where the hide and the close are posted to the UI thread and only the
// engine wait stays. The store watch runs on a thread of its own, which the window stops and
// joins when it goes, and hands its finding over as message 1043.
class InstallUI : public dui::Window, public InstallWrapper {
 public:
  static constexpr int kInstallStatusMessage = 1040;
  static constexpr int kAppStatusMessage = 1041;
  static constexpr int kFeedbackMessage = 1042;
  // The store watch found no store client (no payload).
  static constexpr int kStoreGoneMessage = 1043;
  static constexpr int kSafetyTimerId = 101010;
  // The safety timer gives back the close button after this long per component of the run.
  static constexpr int kSafetyMsPerComponent = 20000;
  static constexpr int kWindowIconResource = 101;

  // Starts the feedback-group thread.
  InstallUI();
  // Disowns the install task and ends the feedback thread's wait for the window.
  ~InstallUI() override;

  // --- Window hooks (UI thread) ---
  // Finds the common controls, then the window's own (InitControls).
  void InitWindow() final;
  // While installing: ignored (a close that Exit asked for is held until installing clears).
  // After Exit: the window closes. Otherwise the quit box decides.
  void OnClose(bool& handled) override;
  // 1042 replaces the feedback group first and 1043 goes to OnStoreGone; every other message
  // goes to OnCustomMessage, and the posted status copies are freed afterwards.
  void HandleCustomMessage(int id, std::unique_ptr<dui::Payload> payload, bool& handled) final;
  // OnNotify, then the safety timer.
  void Notify(const dui::Notification& notification) final;

  // --- What the windows add ---
  // Finds the window's own controls and fills their first state; false when one is missing.
  virtual bool InitControls() = 0;
  // Shows the primary button enabled or disabled.
  virtual void UpdateInstallButton(bool) {}
  // The window's own handling of 1040 to 1042 (the payload stays the caller's).
  virtual void OnCustomMessage(int id, dui::Payload* payload, bool& handled) = 0;
  // The window's clicks and timers.
  virtual void OnNotify(const dui::Notification& notification) = 0;
  // The store watch found no store client while the window follows it (UI thread).
  virtual void OnStoreGone() = 0;

  // --- Front-end (any thread) ---
  // Posts a copy to the UI thread (1040, 1041); a copy the window cannot take is freed. An app
  // state that comes before the window follows a store it started, or that is not of the
  // configured app (GlobalConfig::app_id), is logged (bounded) and dropped.
  void OnInstallStatus(const InstallStatus& status) override;
  void OnAppStatus(const InstallerAppInstallState& state) override;
  // Hides the window, stops and settles the engine, closes the window and reports the current
  // card hidden.
  void Exit() override;
  // Also while the feedback-group thread is at work.
  bool WorkStillRunning() const override;
  // Waits up to `bound` for the feedback-group thread to end (once the window was made, could
  // not be made, or is gone); for an orderly end of tests.
  bool WaitFeedbackThread(std::chrono::milliseconds bound);

  // Whether the window follows a store client it started for the app (and watches it).
  bool watching_store() const { return following_store_.load(); }
  // Tests pace the store watch and say whether the store runs.
  void SetStoreWatchSeamsForTesting(StoreWatch::Seams seams) { store_watch_seams_ = std::move(seams); }

  // The card the window shows.
  CardRef CurrentCard() const;
  const FeedbackInfo& feedback() const { return feedback_; }
  // The app name the windows show and their caption.
  const std::string& app_name() const { return app_name_; }

 protected:
  // Creates the window (hidden, the layout's size, the app name as caption), sets its icon,
  // centres it and lets the feedback thread post to it. False, logged, without a display or
  // when the layout cannot be built or lacks a control.
  bool CreateInstallWindow();
  // Finds the common controls; false when one is missing (each one missing is logged).
  bool FindCommonControls();
  void SetCurrentCard(CardRef card);

  // From stage 5 (true): the close button hidden and closes ignored, for at most the safety
  // timer's time (armed once per window). False gives the close button back (CloseButtonBack).
  void SetInstalling(bool installing);
  // The close button visible and enabled again and closes no longer ignored; a close held
  // meanwhile is carried out now.
  void CloseButtonBack();
  // The quit box; true when the user chose to quit.
  bool ConfirmQuit(std::string_view source_card);
  void OnClickAuthorize();
  void OpenUserAgreement();
  void OpenPrivacyPolicy();
  // Called right before the window starts the store client for the app it then follows: the
  // store's app states count from now on, and the store watch begins (once per window).
  void FollowStore();
  // An app's download progress that is no number (bounded, as it comes from another process).
  void LogBadProgress(const std::string& progress);

  // The handle of the created window; kNoWindow before. Read from any thread.
  dui::WindowHandle hwnd() const { return hwnd_.load(); }
  double progress_scale = 0;

  dui::Container* main_card = nullptr;
  dui::Button* close_btn = nullptr;
  dui::Container* install_start_card = nullptr;
  dui::Option* authorize_option = nullptr;
  dui::Button* agreement_label = nullptr;
  dui::Button* policy_label = nullptr;
  dui::Container* installing_card = nullptr;
  dui::Label* installing_precent_label = nullptr;
  dui::Progress* installing_progress = nullptr;

 private:
  class FeedbackHandOver;

  // Reports a click on the links (one element for both) and opens `url` in the browser.
  void OpenLink(std::string_view url);
  // Hides the window from any thread.
  void HideFromAnyThread();
  // CreateInstallWindow's steps; false, logged, when the window cannot be had.
  bool OpenWindow();

  std::atomic<dui::WindowHandle> hwnd_{dui::kNoWindow};
  mutable std::mutex card_mutex_;
  CardRef current_card_;  // guarded by card_mutex_
  FeedbackInfo feedback_;
  std::string app_name_;
  bool controls_found_ = false;
  bool installing_ = false;
  bool safety_timer_armed_ = false;
  // A close that Exit asked for while installing; carried out when installing clears.
  bool close_held_ = false;
  // Set on the UI thread, read by the bus handler threads that hand app states over.
  std::atomic<bool> following_store_{false};
  utils::PeerLineCount dropped_early_;      // app states before the store start
  utils::PeerLineCount dropped_other_app_;  // app states of another app
  utils::PeerLineCount bad_progress_;
  StoreWatch::Seams store_watch_seams_ = StoreWatch::DefaultSeams();
  // Stopped and joined with the window object.
  std::unique_ptr<StoreWatch> store_watch_;
  const std::shared_ptr<FeedbackHandOver> feedback_hand_over_;
};
