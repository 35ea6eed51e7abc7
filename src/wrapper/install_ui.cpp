#include "src/wrapper/install_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "common/feedback/tiny_message_box.h"
#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/label.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/notification.h"
#include "platform/dui/option.h"
#include "platform/dui/post.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/feedback_group.h"
#include "utils/logger.h"
#include "utils/peer_text.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

constexpr char kProductName[] = "BriselPavoli";

}  // namespace

// The feedback group's way from its request thread to the window. The thread holds this, never
// the window: it waits until the window exists (then posts the group to it) or the window
// object is gone (then it drops the group).
class InstallUI::FeedbackHandOver {
 public:
  void WindowReady(dui::WindowHandle window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    changed_.notify_all();
  }

  void WindowGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
  }

  // Thread side. A window closed meanwhile refuses the post, which frees the group.
  void Deliver(FeedbackInfo feedback) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return gone_ || window_ != dui::kNoWindow; });
    if (!gone_) dui::Post(window_, kFeedbackMessage, dui::MakePayload(std::move(feedback)));
    finished_ = true;
    changed_.notify_all();
  }

  bool Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  bool WaitFinished(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  dui::WindowHandle window_ = dui::kNoWindow;
  bool gone_ = false;      // the window object is gone, or its window could not be made
  bool finished_ = false;  // the thread is done with the request and the post
};

InstallUI::InstallUI()
    : app_name_(GlobalConfig::Instance().AppName()), feedback_hand_over_(std::make_shared<FeedbackHandOver>()) {
  std::thread([hand_over = feedback_hand_over_] { hand_over->Deliver(FetchXKGroupCfg()); }).detach();
}

InstallUI::~InstallUI() {
  // The task must not reach a window that is being taken apart.
  DisownTask();
  feedback_hand_over_->WindowGone();
}

bool InstallUI::WorkStillRunning() const {
  return InstallWrapper::WorkStillRunning() || !feedback_hand_over_->Finished();
}

bool InstallUI::WaitFeedbackThread(std::chrono::milliseconds bound) { return feedback_hand_over_->WaitFinished(bound); }

bool InstallUI::CreateInstallWindow() {
  const bool created = OpenWindow();
  // Without a window the feedback group has nowhere to go.
  if (!created) feedback_hand_over_->WindowGone();
  return created;
}

bool InstallUI::OpenWindow() {
  if (dui::MessageLoop::Current() == nullptr) {
    Log("no display, window not shown: {}", GetWindowClassName());
    return false;
  }
  if (!Create(dui::kNoWindow, app_name_, false)) return false;
  if (!controls_found_) {
    Log("window {}: its layout lacks a control", GetWindowClassName());
    return false;
  }
  SetIcon(kWindowIconResource);
  Centre();
  hwnd_ = handle();
  feedback_hand_over_->WindowReady(handle());
  return true;
}

void InstallUI::InitWindow() {
  // Every lookup runs, so that each missing control is logged.
  controls_found_ = FindCommonControls() & InitControls();
}

bool InstallUI::FindCommonControls() {
  main_card = FindControl<dui::Container>("main_card");
  close_btn = FindControl<dui::Button>("close_btn");
  install_start_card = FindControl<dui::Container>("install_start_card");
  authorize_option = FindControl<dui::Option>("authorize_option");
  agreement_label = FindControl<dui::Button>("agreement_label");
  policy_label = FindControl<dui::Button>("policy_label");
  installing_card = FindControl<dui::Container>("installing_card");
  installing_precent_label = FindControl<dui::Label>("installing_precent_label");
  installing_progress = FindControl<dui::Progress>("installing_progress");
  return main_card && close_btn && install_start_card && authorize_option && agreement_label && policy_label &&
         installing_card && installing_precent_label && installing_progress;
}

CardRef InstallUI::CurrentCard() const {
  std::lock_guard lock(card_mutex_);
  return current_card_;
}

void InstallUI::SetCurrentCard(CardRef card) {
  std::lock_guard lock(card_mutex_);
  current_card_ = std::move(card);
}

void InstallUI::OnInstallStatus(const InstallStatus& status) {
  dui::Post(hwnd(), kInstallStatusMessage, dui::MakePayload(status));
}

void InstallUI::OnAppStatus(const InstallerAppInstallState& state) {
  const auto shown = [&state] {
    return utils::PeerText(nlohmann::json(state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  if (!following_store_) {
    if (const std::optional<std::string> note = dropped_early_.Next()) {
      Log("app state dropped, no store started for the app yet: {}{}", shown(), *note);
    }
    return;
  }
  // The store may install other apps beside this one; their states are not this window's.
  if (state.app_id != GlobalConfig::Instance().app_id.value_or(std::string())) {
    if (const std::optional<std::string> note = dropped_other_app_.Next()) {
      Log("app state dropped, not the configured app: {}{}", shown(), *note);
    }
    return;
  }
  dui::Post(hwnd(), kAppStatusMessage, dui::MakePayload(state));
}

void InstallUI::LogBadProgress(const std::string& progress) {
  if (const std::optional<std::string> note = bad_progress_.Next()) {
    Log("app progress is not a number: {}{}", utils::PeerText(progress), *note);
  }
}

void InstallUI::FollowStore() {
  if (following_store_.exchange(true)) return;
  store_watch_ = std::make_unique<StoreWatch>(hwnd(), kStoreGoneMessage, store_watch_seams_);
}

void InstallUI::HandleCustomMessage(int id, std::unique_ptr<dui::Payload> payload, bool& handled) {
  if (id == kFeedbackMessage) {
    if (FeedbackInfo* fetched = dui::PayloadValue<FeedbackInfo>(payload.get())) feedback_ = std::move(*fetched);
  }
  if (id == kStoreGoneMessage) {
    Log("the store client is no longer running");
    OnStoreGone();
    handled = true;
    return;
  }
  handled = false;
  OnCustomMessage(id, payload.get(), handled);
}

void InstallUI::Notify(const dui::Notification& notification) {
  OnNotify(notification);
  if (notification.type == dui::NotifyType::kTimer && notification.sender == close_btn &&
      notification.timer_id == kSafetyTimerId) {
    KillTimer(*close_btn, kSafetyTimerId);
    CloseButtonBack();
  }
  dui::Window::Notify(notification);
}

void InstallUI::SetInstalling(bool installing) {
  close_btn->SetVisible(!installing);
  close_btn->SetEnabled(!installing);
  installing_ = installing;
  if (!installing) {
    if (std::exchange(close_held_, false)) Close(1);
    return;
  }
  if (safety_timer_armed_) return;
  const std::shared_ptr<InstallImpl> engine = Engine();
  const size_t components = engine ? std::max<size_t>(engine->ComponentCount(), 1) : 1;
  SetTimer(*close_btn, kSafetyTimerId, static_cast<int>(std::min<size_t>(components, 100000)) * kSafetyMsPerComponent);
  safety_timer_armed_ = true;
}

void InstallUI::CloseButtonBack() { SetInstalling(false); }

void InstallUI::OnClose(bool& handled) {
  if (installing_) {
    // The close that Exit posted must not be lost: after a stop in the install stage, the
    // hidden window would otherwise never end its loop.
    if (exiting) close_held_ = true;
    handled = true;
    return;
  }
  if (exiting) {
    handled = false;
    return;
  }
  const CardRef card = CurrentCard();
  ReportClick(card.card_id, "close_btn", {});
  if (!ConfirmQuit(card.card_id)) {
    handled = true;
    return;
  }
  // The quit box ran a nested loop: the install stage may have begun meanwhile (a stop would
  // then cut off unpacking or setup programs), or the window may have exited already.
  if (installing_) {
    Log("quit refused, the install stage has begun");
    handled = true;
    return;
  }
  if (!exiting) Exit();
  handled = false;
}

bool InstallUI::ConfirmQuit(std::string_view source_card) {
  const GlobalConfig& config = GlobalConfig::Instance();
  const std::string name = config.install_priority.value_or(0) != 0
                               ? utils::WideToUtf8(utils::Utf8ToWide(config.display_name.value_or(std::string())))
                               : std::string(kProductName);
  return TinyMessageBox::ShowMessageBox(handle(), kQuitInstallCard, source_card, "退出安装",
                                        fmt::format("确定要退出安装{}程序吗？", name), feedback_, "退出", "取消") ==
         TinyMessageBox::kConfirm;
}

void InstallUI::HideFromAnyThread() {
  // Only the UI thread runs a message loop.
  if (dui::MessageLoop::Current() != nullptr) {
    Hide();
  } else {
    dui::PostShow(hwnd(), dui::ShowState::kHidden);
  }
}

void InstallUI::Exit() {
  HideFromAnyThread();
  InstallWrapper::Exit();
  dui::PostClose(hwnd(), 1);
  ReportCardHidden(CurrentCard());
}

void InstallUI::OnClickAuthorize() {
  // The click arrives before the box flips: the new state is the opposite of the shown one.
  const bool ticked = !authorize_option->selected();
  GlobalConfig::Instance().authorize_option = ticked;
  UpdateInstallButton(ticked);
  ReportClick(kInstallStartCard, "authorize_option", {{"setup", ticked ? "enable" : "disable"}});
}

void InstallUI::OpenUserAgreement() { OpenLink(ZV_USER_AGREEMENT_URL); }

void InstallUI::OpenPrivacyPolicy() { OpenLink(ZV_PRIVACY_POLICY_URL); }

void InstallUI::OpenLink(std::string_view url) {
  ReportClick(kInstallStartCard, "terms_label", {});
  // xdg-open, as the desktop user, with the link as its one argument.
  const uint32_t error = utils::ShellExecuteOpen(utils::Utf8ToWide(url), L"", false, L"", true);
  if (error != 0) Log("open link fail, error: {}, link: {}", error, url);
}
