/*
 * Drives the graphical install: the start card with its consent box and custom-install card, the
 * installing card with progress text and a rotating picture carousel, and the complete card. Exec
 * creates the window, shows the start card or, in mode 1, starts at once, and runs the modal loop.
 * Engine notifications arrive as posted messages and OnCustomMessage routes them on the UI thread.
 * SwitchCard changes card visibility, window size and impressions, then records the new current
 * card that clicks and reports read. A worker thread downloads the carousel pictures and is joined
 * when the window object goes.
 */
#include "src/wrapper/install_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/feedback/feedback_tip_box.h"
#include "common/feedback/popup_box.h"
#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/edit.h"
#include "platform/dui/label.h"
#include "platform/dui/notification.h"
#include "platform/dui/option.h"
#include "platform/dui/progress.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/after_install.h"
#include "src/wrapper/bring_to_front.h"
#include "src/wrapper/carousel_images.h"
#include "src/wrapper/progress_texts.h"
#include "utils/logger.h"

namespace {

constexpr char kProductName[] = "BriselPavoli";
// The share of the progress bar the engine fills when an app is installed after it.
constexpr double kPriorityProgressScale = 0.18;
constexpr dui::Argb kEnabledTextColour = 0xffffffff;
constexpr dui::Argb kDisabledTextColour = 0xffa9a9a9;
constexpr dui::Argb kFailureTextColour = 0xffff0055;
constexpr dui::Padding kMiniButtonPadding{498, 16, 0, 0};
// The app button's picture has the app's mark on its left.
constexpr dui::Padding kAppButtonTextPadding{25, 0, 0, 0};

const char* EnableText(bool on) { return on ? "enable" : "disable"; }

}  // namespace

// With install_priority set, a 50% download shows as 50 * 0.18 = 9%. Without it the scale is 1 and
// the bar shows 50%.
InstallWindow::InstallWindow() {
  progress_scale = GlobalConfig::Instance().install_priority.value_or(0) != 0 ? kPriorityProgressScale : 1.0;
  if (!GlobalConfig::Instance().carousel_images.empty()) {
    // The thread starts only when there are pictures to fetch, so the destructor's join has
    // nothing to wait for otherwise.
    carousel_thread_ = std::thread([this] { DownloadCarouselImages(carousel_stop_); });
  }
}

InstallWindow::~InstallWindow() {
  // The stop is set before the join, so the loop ends the transfer under way rather than fetching
  // every remaining picture. The join must finish before the members the thread uses are
  // destroyed.
  carousel_stop_ = true;
  if (carousel_thread_.joinable()) carousel_thread_.join();
}

bool InstallWindow::InitControls() {
  bool found = true;
  // Each control is looked up even after one is missing, and found stays false from the first miss
  // on.
  const auto find = [&]<typename T>(T*& slot, std::string_view name) {
    slot = FindControl<T>(name);
    found = found && slot != nullptr;
  };
  find(mini_btn, "mini_btn");
  find(display_card, "display_card");
  find(main_display_card, "main_display_card");
  find(main_logo_card, "main_logo_card");
  find(app_logo_card, "app_logo_card");
  find(app_install_name_label, "app_install_name_label");
  find(app_install_tips_label, "app_install_tips_label");
  find(installing_display_card, "installing_display_card");
  // The names run "carousel_0_btn", "carousel_1_btn" and so on, one per page.
  for (unsigned page = 0; page < kCarouselPages; ++page) find(carousel_btns[page], fmt::format("carousel_{}_btn", page));
  find(install_btn, "install_btn");
  find(expand_btn, "expand_btn");
  find(expand_label, "expand_label");
  find(custom_install_card, "custom_install_card");
  find(install_path_edit, "install_path_edit");
  find(browse_btn, "browse_btn");
  find(start_menu_option, "start_menu_option");
  find(desktop_link_option, "desktop_link_option");
  find(auto_start_option, "auto_start_option");
  find(feedback_icon, "feedback_icon");
  find(feedback_label, "feedback_label");
  find(complete_btn, "complete_btn");
  // These two labels are only hidden, so they need no member.
  dui::Label* title_tag_label = nullptr;
  dui::Label* main_logo_tag_label = nullptr;
  find(title_tag_label, "title_tag_label");
  find(main_logo_tag_label, "main_logo_tag_label");
  // From here on every control pointer is non-null.
  if (!found) return false;

  title_tag_label->SetVisible(false);
  main_logo_tag_label->SetVisible(false);
  mini_btn->SetPadding(kMiniButtonPadding);
  const GlobalConfig& config = GlobalConfig::Instance();
  install_path_edit->SetText(config.install_dir.string());
  start_menu_option->SetSelected(config.create_start_menu_link.value_or(0) != 0);
  desktop_link_option->SetSelected(config.create_desktop_link.value_or(0) != 0);
  auto_start_option->SetSelected(config.auto_start_market.value_or(0) != 0);
  // The layout's text is kept as a template, so UpdateFeedbackLabel can refill it when the
  // feedback group arrives later as message 1042.
  feedback_label_template_ = feedback_label->text();
  UpdateFeedbackLabel();
  return true;
}

void InstallWindow::Exec() {
  // The window is created before the installed check, so the complete path below can report and
  // exit through it.
  const bool shown = CreateInstallWindow();
  if (IsClientInstalled()) {
    Log("zerivivo already install");
    ShowCompleteCard();
    return;
  }
  GlobalConfig& config = GlobalConfig::Instance();
  // Without a window the install never starts, and the error code records why.
  if (!shown) {
    config.error_code = kNoFrontEnd;
    Log("no install window, install not started, error_code: {}", config.error_code);
    return;
  }
  // Mode 1 skips the start card and starts installing at once, with no consent step.
  const bool legacy = config.install_mode.value_or(0) == 1;
  SetCurrentCard({std::string(kInstallStartCard), legacy});
  ReportStartCardImpression(true, legacy);
  if (legacy) {
    StartInstall();
  } else {
    UpdateAppTexts(kInstallStartCard);
    // The install button starts disabled. Ticking the consent box enables it through
    // OnClickAuthorize.
    UpdateInstallButton(false);
    install_start_card->SetVisible(true);
    custom_install_card->SetVisible(false);
  }
  BringWindowToFront(*this);
  // Blocks until the window closes, through Exit's posted close or an accepted quit.
  RunModal();
}

void InstallWindow::OnCustomMessage(int id, dui::Payload* payload, bool& handled) {
  switch (id) {
    case kInstallStatusMessage:
      // A payload of another type is skipped, yet the message still counts as handled.
      if (const InstallStatus* status = dui::PayloadValue<InstallStatus>(payload)) HandleInstallStatus(*status);
      break;
    case kAppStatusMessage:
      if (const auto* state = dui::PayloadValue<InstallerAppInstallState>(payload)) HandleAppStatus(*state);
      break;
    case kFeedbackMessage:
      // By now the base class has stored the new feedback group, so the label shows its number.
      UpdateFeedbackLabel();
      break;
    case kFolderPickedMessage:
      // Only wakes the wait for the picker.
      break;
    default:
      // Unknown ids leave handled false for the caller to deal with.
      handled = false;
      return;
  }
  handled = true;
}

void InstallWindow::UpdateFeedbackLabel() {
  feedback_label->SetText(PopupBox::FillTemplate(feedback_label_template_, feedback().xk_number));
}

void InstallWindow::HandleInstallStatus(const InstallStatus& status) {
  switch (status.stage) {
    case kDownloading:
      ShowProgress(status);
      break;
    case kBeginInstall:
      // Hides the close button and arms the safety timer, so a close cannot cut off unpacking.
      SetInstalling(true);
      break;
    case kInstalling:
      installing_precent_label->SetText(fmt::format("正在安装{}，请稍后...", ComponentName(status.type)));
      // During this stage the bar holds at the scale's end: 18 with priority, 100 without.
      installing_progress->SetValue(static_cast<int>(progress_scale * 100));
      break;
    case kInstalled:
      // The engine is done with its own stages, so the close button comes back even before
      // kFinish.
      CloseButtonBack();
      break;
    case kFinish:
      CloseButtonBack();
      // When StartAppPullUp returns true the window stays where it is, and the complete card is
      // not shown here.
      if (StartAppPullUp()) break;
      // This runs the installing-to-complete branch of SwitchCard, which ends with
      // ShowCompleteCard and Exit.
      SwitchCard(CurrentCard().card_id, kInstallCompleteCard, false);
      break;
    case kError:
    case kRemoved:
      // The close button comes back so the user can leave the failed run.
      CloseButtonBack();
      ShowFailure();
      ReportInstallError({});
      break;
    default:
      break;
  }
}

void InstallWindow::ShowProgress(const InstallStatus& status) {
  // The bar takes the truncated value, so a shown 9.87 fills 9 steps while the label prints 9.87.
  const double shown = ShownPercent(status.percent) * progress_scale;
  installing_precent_label->SetText(fmt::format("{:.2f}% 正在下载{}，请稍后...", shown, ComponentName(status.type)));
  installing_progress->SetValue(static_cast<int>(shown));
}

void InstallWindow::ShowFailure() {
  const int32_t code = GlobalConfig::Instance().error_code;
  // Only these three codes count as network failures. Any other code gets the generic retry text.
  const bool network = code == kClientUpdateRequestFailed || code == kDownloadFailed ||
                       code == kClientUpdateAnswerUnusable;
  installing_precent_label->SetText(network ? "网络下载失败，请检查网络后重新安装" : "安装失败，请重试");
  installing_precent_label->SetTextColour(kFailureTextColour);
}

void InstallWindow::OnNotify(const dui::Notification& notification) {
  dui::Control* sender = notification.sender;
  if (notification.type == dui::NotifyType::kTimer) {
    // Only the carousel timer is handled here. The close button's safety timer is the base
    // class's, after this returns. Page + 1 wraps in ShowCarouselPage.
    if (sender == installing_card && notification.timer_id == kCarouselTimerId) ShowCarouselPage(carousel_page_ + 1);
    return;
  }
  const CardRef card = CurrentCard();
  if (sender == close_btn) {
    // Goes through Close, so OnClose's rules apply: ignored while installing, otherwise the quit
    // box.
    Close(1);
  } else if (sender == mini_btn) {
    ReportClick(card.card_id, "mini_btn", {});
    Minimise();
  } else if (sender == install_btn) {
    // Disabled first so a second click cannot start the install twice.
    install_btn->SetEnabled(false);
    StartInstall();
  } else if (sender == agreement_label) {
    OpenUserAgreement();
  } else if (sender == policy_label) {
    OpenPrivacyPolicy();
  } else if (sender == expand_btn || sender == expand_label) {
    ReportClick(kInstallStartCard, "expand_btn", {});
    // The expand controls toggle between the start and custom cards, whichever is current.
    SwitchCard(card.card_id, card.card_id == kInstallStartCard ? kCustomInstallCard : kInstallStartCard, false);
  } else if (sender == browse_btn) {
    OnClickButtonBrowse();
  } else if (sender == start_menu_option || sender == desktop_link_option || sender == auto_start_option) {
    // The cast holds because sender matched one of the three option pointers just compared.
    OnClickOption(static_cast<dui::Option*>(sender));
  } else if (sender == complete_btn) {
    OnClickComplete();
  } else if (sender == authorize_option) {
    OnClickAuthorize();
  } else if (sender == feedback_icon || sender == feedback_label) {
    FeedbackTipBox::ShowFeedbackTipBox(handle(), card.card_id, feedback());
    ReportClick(kInstallingCard, sender->name(), {});
  } else {
    // Carousel buttons are checked last. A sender matching nothing is ignored.
    const auto page = std::find(carousel_btns.begin(), carousel_btns.end(), sender);
    if (page != carousel_btns.end()) ShowCarouselPage(static_cast<unsigned>(page - carousel_btns.begin()));
  }
}

void InstallWindow::SwitchCard(std::string_view old_card, std::string_view new_card, bool legacy) {
  // Switching to the current card does nothing, not even a report.
  if (old_card == new_card) return;
  const auto to_installing = [&] {
    main_display_card->SetVisible(false);
    install_start_card->SetVisible(false);
    installing_display_card->SetVisible(true);
    installing_card->SetVisible(true);
    StartCarousel();
  };
  // Only five pairs of cards change the layout. Any other pair only records the new card below.
  if (old_card == kInstallStartCard && new_card == kCustomInstallCard) {
    Resize(kCustomSize);
    main_card->SetBkImage("img/bkg_custom_install.png");
    expand_btn->SetNormalImage("img/expand_up_btn_normal.png");
    expand_btn->SetHotImage("img/expand_up_btn_hover.png");
    expand_btn->SetPushedImage("img/expand_up_btn_hover.png");
    custom_install_card->SetVisible(true);
    ReportCustomCardImpression(true);
  } else if (old_card == kCustomInstallCard && new_card == kInstallStartCard) {
    Resize(kStartSize);
    main_card->SetBkImage("img/bkg_main.png");
    expand_btn->SetNormalImage("img/expand_down_btn_normal.png");
    expand_btn->SetHotImage("img/expand_down_btn_hover.png");
    expand_btn->SetPushedImage("img/expand_down_btn_hover.png");
    install_start_card->SetVisible(true);
    custom_install_card->SetVisible(false);
    ReportCustomCardImpression(false);
  } else if (old_card == kInstallStartCard && new_card == kInstallingCard) {
    to_installing();
    // legacy picks how the start card's hiding is reported, matching how its showing was reported
    // in Exec.
    ReportStartCardImpression(false, legacy);
    ReportInstallingCardImpression(true);
  } else if (old_card == kCustomInstallCard && new_card == kInstallingCard) {
    // The custom card enlarged the window, so it shrinks back before the installing card appears.
    Resize(kStartSize);
    main_card->SetBkImage("img/bkg_main.png");
    custom_install_card->SetVisible(false);
    to_installing();
    ReportStartCardImpression(false, legacy);
    ReportCustomCardImpression(false);
    ReportInstallingCardImpression(true);
  } else if (old_card == kInstallingCard && new_card == kInstallCompleteCard) {
    installing_card->SetVisible(false);
    installing_display_card->SetVisible(false);
    main_display_card->SetVisible(true);
    ReportInstallingCardImpression(false);
    // ShowCompleteCard records its own card and exits. The SetCurrentCard below then overwrites it
    // with the legacy flag false.
    ShowCompleteCard();
  }
  SetCurrentCard({std::string(new_card), false});
}

bool InstallWindow::AppPullUpLook() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // A pull-up run started from the SDK keeps the plain look.
  return config.ShouldPullUpApp() && !config.IsFromSdk();
}

void InstallWindow::UpdateAppTexts(std::string_view) {
  const bool app = AppPullUpLook();
  main_logo_card->SetVisible(!app);
  app_logo_card->SetVisible(app);
  // The app's name and tip are filled only in the app look. Otherwise the main logo stays as the
  // layout has it.
  if (!app) return;
  app_install_name_label->SetText(app_name());
  app_install_tips_label->SetText(fmt::format("安装{}，在电脑端使用{}", kProductName, app_name()));
}

void InstallWindow::UpdateInstallButton(bool enabled) {
  const std::string card = CurrentCard().card_id;
  // Only the start and custom cards show the install button. Later consent clicks leave it alone.
  if (card != kInstallStartCard && card != kCustomInstallCard) return;
  const bool app = AppPullUpLook();
  // An enabled app button uses "img/main_app_btn_normal.png". A disabled plain one uses
  // "img/main_btn_disable.png" for all three states.
  const std::string pictures = app ? "img/main_app_btn_" : "img/main_btn_";
  install_btn->SetEnabled(enabled);
  install_btn->SetNormalImage(pictures + (enabled ? "normal.png" : "disable.png"));
  install_btn->SetHotImage(pictures + (enabled ? "hover.png" : "disable.png"));
  install_btn->SetPushedImage(pictures + (enabled ? "hover.png" : "disable.png"));
  install_btn->SetTextColour(enabled ? kEnabledTextColour : kDisabledTextColour);
  // The padding is set only in the app look and never reset, which is fine because the look does
  // not change within a run.
  if (app) install_btn->SetTextPadding(kAppButtonTextPadding);
}

void InstallWindow::StartInstall() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The card switch comes first, so the carousel and impressions start before the engine does.
  SwitchCard(CurrentCard().card_id, kInstallingCard, config.install_mode.value_or(0) == 1);
  // The edit box's path and the three options are copied into the config before StartTask, because
  // the engine reads them from there.
  config.install_dir = install_path_edit->text();
  config.create_desktop_link = desktop_link_option->selected() ? 1 : 0;
  config.create_start_menu_link = start_menu_option->selected() ? 1 : 0;
  config.auto_start_market = auto_start_option->selected() ? 1 : 0;
  StartTask();
  ReportClick(kInstallStartCard, "install_btn",
              {{"setup_create_start_menu_link", EnableText(start_menu_option->selected())},
               {"setup_auto_start_market", EnableText(auto_start_option->selected())}});
}

void InstallWindow::ShowCompleteCard() {
  // Marked legacy because it is reached both when the client was already installed and at the end
  // of the normal flow.
  SetCurrentCard({std::string(kInstallCompleteCard), true});
  ReportCompleteCardImpression(true, true);
  CreateShortcutsAfterInstall();
  // The complete card never waits for a click: it reports the click itself, launches the store if
  // asked, and exits.
  OnClickComplete();
}

void InstallWindow::OnClickComplete() {
  ReportClickLegacy(kInstallCompleteCard, "complete_btn", true, {});
  // A pull-up type of 0 or unset leaves the store unlaunched.
  if (GlobalConfig::Instance().pullup_type.value_or(0) != 0) LaunchMarketAfterInstall();
  Exit();
}

std::string InstallWindow::CarouselPicture(unsigned page) { return CarouselPagePicture(page); }

void InstallWindow::StartCarousel() {
  // Page 0 is shown at once, and the timer then advances one page per interval.
  display_card->SetBkImage(CarouselPicture(0));
  SetTimer(*installing_card, kCarouselTimerId, kCarouselIntervalMs);
}

void InstallWindow::ShowCarouselPage(unsigned page) {
  // With N pages, page N wraps to 0.
  const unsigned shown = page % kCarouselPages;
  // The old button is reset before the new one is marked, so when both are the same page the
  // enabled picture wins.
  carousel_btns[carousel_page_]->SetNormalImage("img/carousel_disable_btn.png");
  carousel_btns[shown]->SetNormalImage("img/carousel_enable_btn.png");
  display_card->SetBkImage(CarouselPicture(shown));
  carousel_page_ = shown;
}
