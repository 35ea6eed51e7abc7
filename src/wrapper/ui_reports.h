#pragma once

#include <string>
#include <string_view>

#include "reporting/event_reporter.h"

// What the user saw and did, and how an install ended, as usage events: "dt_imp" and
// "dt_imp_end" (an element shown and hidden), "dt_clck" (a click), "dt_error" (the install
// failed or was ended abnormally), "installer_update" (a self-update step). Every event carries
// the common UI keys. The operations are fire-and-forget and run on the caller's thread; each
// writes its own keys into the caller's map (replacing a caller's value under the same key)
// and sends it.

using UiParams = EventReporter::Params;

// A window's current card: its id and the legacy flag it was shown with.
struct CardRef {
  std::string card_id;
  bool legacy = false;
};

// Card ids.
inline constexpr std::string_view kInstallStartCard = "install_start_card";
inline constexpr std::string_view kCustomInstallCard = "custom_install_card";
inline constexpr std::string_view kInstallingCard = "installing_card";
inline constexpr std::string_view kInstallCompleteCard = "install_complete_card";
inline constexpr std::string_view kQuitInstallCard = "quit_install_card";
inline constexpr std::string_view kInstallSsdTipCard = "install_ssd_tip_card";
inline constexpr std::string_view kRemoveableTipCard = "removeable_tip_card";
inline constexpr std::string_view kInstallFeedbackTipCard = "install_feedback_tip_card";
inline constexpr std::string_view kNoneCard = "none_card";

// "popup_sdk_install" when the SDK-mode window is configured (install UI 1), else "popup_install".
std::string UiPageId();

// Adds "appid", "apptype", "channel_id", "build_id", "installer_version", "from_source",
// "new_install" and "exp_id" from the configuration record; sends nothing.
void AddUiCommonParams(UiParams& params);

// One "dt_imp" (shown) or "dt_imp_end"; the installing card's "dt_imp_end" also carries the
// run's "error_code" and "duration_time" (milliseconds).
void ReportElementImpression(bool shown, std::string_view card_id, std::string_view element_id, UiParams params);
// The same with "legacy".
void ReportElementImpressionLegacy(bool shown, std::string_view card_id, std::string_view element_id, bool legacy,
                                   UiParams params);
// One "dt_clck", and one with "legacy".
void ReportClick(std::string_view card_id, std::string_view element_id, UiParams params);
void ReportClickLegacy(std::string_view card_id, std::string_view element_id, bool legacy, UiParams params);

// The impressions of a card's elements, in the order the window shows them.
void ReportTitleBarImpression(bool shown, std::string_view card_id, bool legacy);
void ReportStartCardImpression(bool shown, bool legacy);
void ReportCustomCardImpression(bool shown);
void ReportInstallingCardImpression(bool shown);
void ReportCompleteCardImpression(bool shown, bool legacy);
void ReportSdkStartCardImpression(bool shown, bool legacy);
void ReportSdkInstallingCardImpression(bool shown);
// The "dt_imp_end" list of `card` on the configured page; nothing for a card without one there.
void ReportCardHidden(const CardRef& card);

// A box's elements ("close_btn", "confirm_btn", "cancel_btn", or the feedback tip box's own),
// whatever buttons it shows, each with "source_card_id" and "error_code".
void ReportPopupImpression(bool shown, std::string_view card_id, std::string_view source_card_id);
// A click in a box; the quit box's "confirm_btn" also carries "duration_time".
void ReportPopupClick(std::string_view card_id, std::string_view source_card_id, std::string_view element_id,
                      UiParams params);

// One "dt_error" with the run's error fields, on card "installing_card".
void ReportInstallError(UiParams params);

// One "installer_update": the self-update step and whether it succeeded.
void ReportInstallerUpdate(int update_step, bool result);
