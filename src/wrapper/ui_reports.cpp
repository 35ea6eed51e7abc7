/*
 * Builds usage events for the install windows and sends them through EventReporter. Each event's
 * map gets the page, card and element ids, any event-specific keys, and then the common
 * configuration keys, and is sent under its event code. Card-level functions expand into one
 * impression per element from a fixed list, and ReportCardHidden picks that list by the configured
 * page. Error codes, durations and settings are read from GlobalConfig when each event is sent, so
 * they reflect the run's state at that moment.
 */
#include "src/wrapper/ui_reports.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "src/global_config/global_config.h"

namespace {

constexpr char kPageSdkInstall[] = "popup_sdk_install";
constexpr char kPageInstall[] = "popup_install";

// The engine records durations in 100-ns units; reports give milliseconds.
constexpr int64_t kTicksPerMillisecond = 10000;

std::string Flag(bool value) { return value ? "1" : "0"; }
std::string OptionState(bool enabled) { return enabled ? "enable" : "disable"; }

std::string ErrorCode() { return std::to_string(GlobalConfig::Instance().error_code); }
// Integer division truncates: 25,000,000 ticks become 2500 ms, and 9,999 ticks become 0.
std::string DurationMs() { return std::to_string(GlobalConfig::Instance().duration_time / kTicksPerMillisecond); }

// The single point through which every event in this file is sent.
void Send(const char* event_code, const UiParams& params) {
  EventReporter::Instance().ReportEvent(event_code, params);
}

// Assigns rather than inserts, so a caller's own page_id, card_id or element_id is replaced.
void WriteElement(UiParams& params, std::string_view card_id, std::string_view element_id) {
  params["page_id"] = UiPageId();
  params["card_id"] = std::string(card_id);
  params["element_id"] = std::string(element_id);
}

// An element of a card list with its extra keys.
struct Element {
  // A view of one of the string literals in the card lists below.
  std::string_view id;
  UiParams extra;
};

void ReportList(bool shown, std::string_view card_id, const std::vector<Element>& elements) {
  for (const Element& element : elements) ReportElementImpression(shown, card_id, element.id, element.extra);
}

// The same walk as ReportList, with each element also tagged with the card's legacy flag.
void ReportListLegacy(bool shown, std::string_view card_id, bool legacy, const std::vector<Element>& elements) {
  for (const Element& element : elements) {
    ReportElementImpressionLegacy(shown, card_id, element.id, legacy, element.extra);
  }
}

}  // namespace

// Any install_ui other than 1 reports under the regular install page.
std::string UiPageId() { return GlobalConfig::Instance().install_ui == 1 ? kPageSdkInstall : kPageInstall; }

// Absent numbers become "0" and absent strings become empty, so every key is always present.
void AddUiCommonParams(UiParams& params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  params["appid"] = config.app_id.value_or(std::string());
  params["apptype"] = std::to_string(config.app_type.value_or(0));
  params["channel_id"] = std::to_string(config.channel_id.value_or(0));
  params["build_id"] = std::to_string(config.build_id.value_or(0));
  params["installer_version"] = config.version.value_or(std::string());
  params["from_source"] = config.from_source;
  // "1" when the client is not installed yet.
  params["new_install"] = Flag(!IsClientInstalled());
  params["exp_id"] = config.exp_id;
}

// params is taken by value, so the keys go into a copy and the caller's map is left unchanged.
void ReportElementImpression(bool shown, std::string_view card_id, std::string_view element_id, UiParams params) {
  WriteElement(params, card_id, element_id);
  // Only the installing card's end event carries the run's outcome; its shown event and other
  // cards' events do not.
  if (!shown && card_id == kInstallingCard) {
    params["error_code"] = ErrorCode();
    params["duration_time"] = DurationMs();
  }
  // Common keys go in last, so they win over same-named caller keys.
  AddUiCommonParams(params);
  Send(shown ? "dt_imp" : "dt_imp_end", params);
}

void ReportElementImpressionLegacy(bool shown, std::string_view card_id, std::string_view element_id, bool legacy,
                                   UiParams params) {
  // legacy is set on the copy first; ReportElementImpression then adds the element and common
  // keys.
  params["legacy"] = Flag(legacy);
  ReportElementImpression(shown, card_id, element_id, std::move(params));
}

void ReportClick(std::string_view card_id, std::string_view element_id, UiParams params) {
  WriteElement(params, card_id, element_id);
  AddUiCommonParams(params);
  Send("dt_clck", params);
}

void ReportClickLegacy(std::string_view card_id, std::string_view element_id, bool legacy, UiParams params) {
  WriteElement(params, card_id, element_id);
  params["legacy"] = Flag(legacy);
  AddUiCommonParams(params);
  Send("dt_clck", params);
}

void ReportTitleBarImpression(bool shown, std::string_view card_id, bool legacy) {
  // close_btn gets legacy through its extra keys, which yields the same map as the legacy variant
  // used for mini_btn.
  ReportElementImpression(shown, card_id, "close_btn", {{"legacy", Flag(legacy)}});
  ReportElementImpressionLegacy(shown, card_id, "mini_btn", legacy, {});
}

void ReportStartCardImpression(bool shown, bool legacy) {
  ReportTitleBarImpression(shown, kInstallStartCard, legacy);
  const GlobalConfig& config = GlobalConfig::Instance();
  // The setup value of authorize_option follows the config at the time of the report.
  ReportListLegacy(shown, kInstallStartCard, legacy,
                   {{"install_btn", {}},
                    {"authorize_option", {{"setup", OptionState(config.authorize_option)}}},
                    {"terms_label", {}},
                    {"expand_btn", {}}});
}

void ReportCustomCardImpression(bool shown) {
  const GlobalConfig& config = GlobalConfig::Instance();
  // An absent setting counts as 0 and reports "disable"; any nonzero value reports "enable".
  ReportList(shown, kCustomInstallCard,
             {{"browse_btn", {}},
              {"start_menu_option", {{"setup", OptionState(config.create_start_menu_link.value_or(0) != 0)}}},
              {"desktop_link_option", {{"setup", OptionState(config.create_desktop_link.value_or(0) != 0)}}},
              {"auto_start_option", {{"setup", OptionState(config.auto_start_market.value_or(0) != 0)}}}});
}

void ReportInstallingCardImpression(bool shown) {
  // The installing card's title bar always reports legacy "0".
  ReportTitleBarImpression(shown, kInstallingCard, false);
  ReportList(shown, kInstallingCard, {{"feedback_icon", {}}, {"feedback_label", {}}});
}

void ReportCompleteCardImpression(bool shown, bool legacy) {
  ReportTitleBarImpression(shown, kInstallCompleteCard, legacy);
  ReportListLegacy(shown, kInstallCompleteCard, legacy, {{"complete_btn", {}}});
}

void ReportSdkStartCardImpression(bool shown, bool legacy) {
  const GlobalConfig& config = GlobalConfig::Instance();
  // The SDK start card has no title-bar events, and it lists confirm and cancel buttons instead of
  // the install and expand ones.
  ReportListLegacy(shown, kInstallStartCard, legacy,
                   {{"confirm_btn", {}},
                    {"cancel_btn", {}},
                    {"authorize_option", {{"setup", OptionState(config.authorize_option)}}},
                    {"terms_label", {}}});
}

// The SDK installing card reports a single placeholder element.
void ReportSdkInstallingCardImpression(bool shown) { ReportList(shown, kInstallingCard, {{"none_element", {}}}); }

void ReportCardHidden(const CardRef& card) {
  const std::string_view id = card.card_id;
  // On the SDK page only the start and installing cards have end lists; the custom and complete
  // cards send nothing there.
  if (UiPageId() == kPageSdkInstall) {
    if (id == kInstallStartCard) ReportSdkStartCardImpression(false, card.legacy);
    if (id == kInstallingCard) ReportSdkInstallingCardImpression(false);
    return;
  }
  if (id == kInstallStartCard) ReportStartCardImpression(false, card.legacy);
  if (id == kCustomInstallCard) ReportCustomCardImpression(false);
  if (id == kInstallingCard) ReportInstallingCardImpression(false);
  if (id == kInstallCompleteCard) ReportCompleteCardImpression(false, card.legacy);
}

void ReportPopupImpression(bool shown, std::string_view card_id, std::string_view source_card_id) {
  static constexpr std::array<std::string_view, 3> kFeedbackTipElements = {"close_btn", "joinxk_btn", "forum_btn"};
  static constexpr std::array<std::string_view, 3> kBoxElements = {"close_btn", "confirm_btn", "cancel_btn"};
  // Every card id other than the feedback tip, known or not, reports the three box buttons.
  const auto& elements = card_id == kInstallFeedbackTipCard ? kFeedbackTipElements : kBoxElements;
  for (std::string_view element : elements) {
    ReportElementImpression(shown, card_id, element,
                            {{"source_card_id", std::string(source_card_id)}, {"error_code", ErrorCode()}});
  }
}

void ReportPopupClick(std::string_view card_id, std::string_view source_card_id, std::string_view element_id,
                      UiParams params) {
  params["source_card_id"] = std::string(source_card_id);
  params["error_code"] = ErrorCode();
  // Only the quit box's confirm click carries the run's duration_time.
  if (card_id == kQuitInstallCard && element_id == "confirm_btn") params["duration_time"] = DurationMs();
  ReportClick(card_id, element_id, std::move(params));
}

// Built without WriteElement, so the error event has page and card ids but no element_id.
void ReportInstallError(UiParams params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  params["page_id"] = UiPageId();
  params["card_id"] = std::string(kInstallingCard);
  // The Get() values are read when the event is sent.
  params["current_component"] = config.current_component.Get();
  params["error_code"] = ErrorCode();
  params["detail_code_0"] = std::to_string(config.detail_code_0);
  params["detail_code_1"] = std::to_string(config.detail_code_1);
  params["detail_code_2"] = std::to_string(config.detail_code_2);
  params["detail_code_3"] = std::to_string(config.detail_code_3);
  params["error_message"] = config.error_message.Get();
  params["error_message_1"] = config.error_message_1.Get();
  params["error_message_2"] = config.error_message_2.Get();
  params["duration_time"] = DurationMs();
  AddUiCommonParams(params);
  Send("dt_error", params);
}

void ReportInstallerUpdate(int update_step, bool result) {
  // Has no page or card ids: only the step, the result and the common keys.
  UiParams params{{"update_step", std::to_string(update_step)}, {"result", Flag(result)}};
  AddUiCommonParams(params);
  Send("installer_update", params);
}
