/*
 * Tests the UI report operations against an event recorder, and once against the reporting service
 * itself. The fixture's SetUp fills the global configuration with values that are easy to tell
 * apart, such as a negative app type, a channel id above 32 bits, and negative and zero detail
 * codes. Each test calls a report operation and reads back what the recorder holds. `Own` strips
 * the common keys so that a case's expected list names only the keys its operation adds. The table
 * test switches `install_ui` per case, and the last test needs a registered reporting environment.
 */
#include "src/wrapper/ui_reports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "src/global_config/global_config.h"
#include "tests/support/event_recorder.h"

namespace {

using testsupport::Event;
using testsupport::EventRecorder;
using Keys = EventReporter::Params;

// The keys every UI event carries, checked together by the first test and subtracted by `Own`.
const std::set<std::string> kCommonKeys = {"appid",       "apptype",     "channel_id", "build_id", "installer_version",
                                           "from_source", "new_install", "exp_id"};

// The keys an event carries besides the common ones.
Keys Own(const Event& event) {
  Keys own;
  // Every key outside `kCommonKeys` is copied, so a misspelt common key would appear as an own key
  // and fail the comparison.
  for (const auto& [key, value] : event.params) {
    if (kCommonKeys.count(key) == 0) own[key] = value;
  }
  return own;
}

class UiReports : public testing::Test {
 protected:
  // The global configuration is a process-wide singleton, so each test sets every value it relies
  // on again.
  void SetUp() override {
    GlobalConfig& config = GlobalConfig::Instance();
    config.install_ui = 0;
    config.error_code = 7;
    // Duration is reported in whole milliseconds: 12,345,678 / 10,000 = 1234.6, reported as 1234.
    config.duration_time = 12'345'678;  // 100-ns units: 1234 ms
    config.authorize_option = true;
    config.create_start_menu_link = 1;
    config.create_desktop_link = 0;
    config.auto_start_market = 1;
    config.app_id = "com.a";
    config.app_type = -3;
    // 2^40 = 1099511627776, so the channel id only comes out right if it is not cut to 32 bits.
    config.channel_id = uint64_t{1} << 40;
    config.build_id = 99;
    config.version = "2.0.1.3";
    config.from_source = R"({"a":1})";
    config.exp_id = "";
    config.detail_code_0 = 5;
    config.detail_code_1 = -1;
    config.detail_code_2 = 404;
    config.detail_code_3 = 0;
    config.error_message.Set("m0");
    config.error_message_1.Set("m1");
    config.error_message_2.Set("");
    config.current_component.Set("store");
  }

  // The tests read and clear this between reports; each case expects only the events its own call
  // produced.
  EventRecorder recorder_;
};

// A plain click stands in for any event here; the table test checks the same common keys for every
// other operation through the key count.
TEST_F(UiReports, EveryEventCarriesTheCommonKeys) {
  ReportClick(kInstallStartCard, "expand_btn", {});
  const std::vector<Event> events = recorder_.events();
  // `ASSERT` rather than `EXPECT` so that `events[0]` is never read when no event arrived.
  ASSERT_EQ(events.size(), 1u);
  const Keys& params = events[0].params;
  const Keys expected = {{"appid", "com.a"},
                         {"apptype", "-3"},
                         {"channel_id", "1099511627776"},
                         {"build_id", "99"},
                         {"installer_version", "2.0.1.3"},
                         {"from_source", R"({"a":1})"},
                         {"new_install", "1"},
                         {"exp_id", ""}};
  for (const auto& [key, value] : expected) {
    // Asserting presence first keeps `at` from throwing when a key is absent.
    ASSERT_EQ(params.count(key), 1u) << key;
    EXPECT_EQ(params.at(key), value) << key;
  }
}

// One row of the table test: `install_ui` picks the page (0 the normal popup, 1 the SDK popup),
// `report` makes the call, and `expected` holds one own-key map per event, all sharing
// `event_code`.
struct ListCase {
  const char* name;
  int install_ui;
  std::function<void()> report;
  const char* event_code;
  std::vector<Keys> expected;  // each event's own keys, in order
};

// The element keys are assigned after `extra` is filled, so they overwrite any page, card or
// element id that a caller put in `extra`.
Keys Element(const char* page, std::string_view card, const char* element, Keys extra = {}) {
  extra["page_id"] = page;
  extra["card_id"] = std::string(card);
  extra["element_id"] = element;
  return extra;
}

TEST_F(UiReports, CardAndBoxListsInOrderWithTheirKeys) {
  const char* normal = "popup_install";
  const char* sdk = "popup_sdk_install";
  // The keys that events reporting an outcome add: error code 7 and 1234 ms, both from SetUp.
  const Keys ended = {{"error_code", "7"}, {"duration_time", "1234"}};
  // `insert` keeps keys that are already present, so the element's own keys win over `ended` on a
  // clash.
  const auto with = [](Keys keys, const Keys& more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  // The normal start card's elements, shown and hidden alike.
  const std::vector<Keys> start_card = {
      Element(normal, kInstallStartCard, "close_btn", {{"legacy", "1"}}),
      Element(normal, kInstallStartCard, "mini_btn", {{"legacy", "1"}}),
      Element(normal, kInstallStartCard, "install_btn", {{"legacy", "1"}}),
      Element(normal, kInstallStartCard, "authorize_option", {{"legacy", "1"}, {"setup", "enable"}}),
      Element(normal, kInstallStartCard, "terms_label", {{"legacy", "1"}}),
      Element(normal, kInstallStartCard, "expand_btn", {{"legacy", "1"}})};
  // Cases run in order against one fixture; each row resets `install_ui` and the recorder, so no
  // row depends on an earlier one.
  const ListCase cases[] = {
      {"normal start card shown",
       0,
       [] { ReportStartCardImpression(true, true); },
       "dt_imp",
       start_card},
      {"custom card hidden: no legacy, no title bar",
       0,
       [] { ReportCustomCardImpression(false); },
       "dt_imp_end",
       {Element(normal, kCustomInstallCard, "browse_btn"),
        Element(normal, kCustomInstallCard, "start_menu_option", {{"setup", "enable"}}),
        Element(normal, kCustomInstallCard, "desktop_link_option", {{"setup", "disable"}}),
        Element(normal, kCustomInstallCard, "auto_start_option", {{"setup", "enable"}})}},
      {"installing card hidden carries the outcome",
       0,
       [] { ReportInstallingCardImpression(false); },
       "dt_imp_end",
       {with(Element(normal, kInstallingCard, "close_btn", {{"legacy", "0"}}), ended),
        with(Element(normal, kInstallingCard, "mini_btn", {{"legacy", "0"}}), ended),
        with(Element(normal, kInstallingCard, "feedback_icon"), ended),
        with(Element(normal, kInstallingCard, "feedback_label"), ended)}},
      {"installing card shown does not",
       0,
       [] { ReportInstallingCardImpression(true); },
       "dt_imp",
       {Element(normal, kInstallingCard, "close_btn", {{"legacy", "0"}}),
        Element(normal, kInstallingCard, "mini_btn", {{"legacy", "0"}}),
        Element(normal, kInstallingCard, "feedback_icon"), Element(normal, kInstallingCard, "feedback_label")}},
      {"completion card",
       0,
       [] { ReportCompleteCardImpression(true, false); },
       "dt_imp",
       {Element(normal, kInstallCompleteCard, "close_btn", {{"legacy", "0"}}),
        Element(normal, kInstallCompleteCard, "mini_btn", {{"legacy", "0"}}),
        Element(normal, kInstallCompleteCard, "complete_btn", {{"legacy", "0"}})}},
      {"SDK start card",
       1,
       [] { ReportSdkStartCardImpression(true, false); },
       "dt_imp",
       {Element(sdk, kInstallStartCard, "confirm_btn", {{"legacy", "0"}}),
        Element(sdk, kInstallStartCard, "cancel_btn", {{"legacy", "0"}}),
        Element(sdk, kInstallStartCard, "authorize_option", {{"legacy", "0"}, {"setup", "enable"}}),
        Element(sdk, kInstallStartCard, "terms_label", {{"legacy", "0"}})}},
      {"SDK installing card hidden",
       1,
       [] { ReportSdkInstallingCardImpression(false); },
       "dt_imp_end",
       {with(Element(sdk, kInstallingCard, "none_element"), ended)}},
      {"hidden normal start card keeps its legacy flag",
       0,
       [] { ReportCardHidden({std::string(kInstallStartCard), true}); },
       "dt_imp_end",
       start_card},
      {"hidden SDK installing card", 1, [] { ReportCardHidden({std::string(kInstallingCard), false}); }, "dt_imp_end",
       {with(Element(sdk, kInstallingCard, "none_element"), ended)}},
      {"custom card has no list on the SDK page", 1,
       [] { ReportCardHidden({std::string(kCustomInstallCard), false}); }, "dt_imp_end", {}},
      {"card ids compare as whole texts", 0, [] { ReportCardHidden({"install_start_card ", false}); }, "dt_imp_end",
       {}},
      {"message box without a cancel button still lists three",
       0,
       [] { ReportPopupImpression(true, kQuitInstallCard, kNoneCard); },
       "dt_imp",
       {Element(normal, kQuitInstallCard, "close_btn", {{"source_card_id", "none_card"}, {"error_code", "7"}}),
        Element(normal, kQuitInstallCard, "confirm_btn", {{"source_card_id", "none_card"}, {"error_code", "7"}}),
        Element(normal, kQuitInstallCard, "cancel_btn", {{"source_card_id", "none_card"}, {"error_code", "7"}})}},
      {"feedback tip box",
       0,
       [] { ReportPopupImpression(false, kInstallFeedbackTipCard, kInstallingCard); },
       "dt_imp_end",
       {Element(normal, kInstallFeedbackTipCard, "close_btn",
                {{"source_card_id", "installing_card"}, {"error_code", "7"}}),
        Element(normal, kInstallFeedbackTipCard, "joinxk_btn",
                {{"source_card_id", "installing_card"}, {"error_code", "7"}}),
        Element(normal, kInstallFeedbackTipCard, "forum_btn",
                {{"source_card_id", "installing_card"}, {"error_code", "7"}})}},
      {"quit box confirm carries the duration",
       0,
       [] { ReportPopupClick(kQuitInstallCard, kInstallingCard, "confirm_btn", {}); },
       "dt_clck",
       {Element(normal, kQuitInstallCard, "confirm_btn",
                {{"source_card_id", "installing_card"}, {"error_code", "7"}, {"duration_time", "1234"}})}},
      {"another box's confirm does not",
       0,
       [] { ReportPopupClick(kInstallSsdTipCard, kCustomInstallCard, "confirm_btn", {}); },
       "dt_clck",
       {Element(normal, kInstallSsdTipCard, "confirm_btn",
                {{"source_card_id", "custom_install_card"}, {"error_code", "7"}})}},
      {"click with legacy", 0, [] { ReportClickLegacy(kInstallCompleteCard, "complete_btn", true, {}); }, "dt_clck",
       {Element(normal, kInstallCompleteCard, "complete_btn", {{"legacy", "1"}})}},
      {"caller's keys are kept, the operation's own win",
       0,
       [] { ReportClick(kInstallStartCard, "authorize_option", {{"setup", "disable"}, {"page_id", "mine"}}); },
       "dt_clck",
       {Element(normal, kInstallStartCard, "authorize_option", {{"setup", "disable"}})}},
      {"install error",
       1,
       [] { ReportInstallError({{"error_code", "mine"}, {"extra", "x"}}); },
       "dt_error",
       {{{"page_id", sdk},
         {"card_id", "installing_card"},
         {"current_component", "store"},
         {"error_code", "7"},
         {"detail_code_0", "5"},
         {"detail_code_1", "-1"},
         {"detail_code_2", "404"},
         {"detail_code_3", "0"},
         {"error_message", "m0"},
         {"error_message_1", "m1"},
         {"error_message_2", ""},
         {"duration_time", "1234"},
         {"extra", "x"}}}},
      {"self-update step", 0, [] { ReportInstallerUpdate(1, false); }, "installer_update",
       {{{"update_step", "1"}, {"result", "0"}}}},
  };
  // `SCOPED_TRACE` labels any failure with the row name; an `ASSERT` failure ends the whole test,
  // not only the row.
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only `install_ui` changes per row; the other configuration values stay as SetUp left them.
    GlobalConfig::Instance().install_ui = c.install_ui;
    recorder_.Clear();
    c.report();
    const std::vector<Event> events = recorder_.events();
    // A wrong count stops the row before indexing, for example the trailing-space card id row
    // expects zero events.
    ASSERT_EQ(events.size(), c.expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].code, c.event_code) << i;
      EXPECT_EQ(Own(events[i]), c.expected[i]) << i;
      // The size check catches a common key sent twice under another spelling or missing, which
      // the own-key comparison alone would not see.
      EXPECT_EQ(events[i].params.size(), c.expected[i].size() + kCommonKeys.size()) << i;
    }
  }
}

// Ticks of 100 ns divided by 10,000 and cut toward zero: 9999 gives 0, -19999 gives -1 rather than
// -2, and 2^50 = 1125899906842624 gives 112589990684, which needs 64-bit arithmetic.
TEST_F(UiReports, DurationIsCutTowardZeroToMilliseconds) {
  const struct {
    int64_t ticks;
    const char* ms;
  } rows[] = {{0, "0"}, {9999, "0"}, {10000, "1"}, {-19999, "-1"}, {int64_t{1} << 50, "112589990684"}};
  for (const auto& row : rows) {
    GlobalConfig::Instance().duration_time = row.ticks;
    recorder_.Clear();
    // An install error is used because it always reports `duration_time`, whatever the page.
    ReportInstallError({});
    ASSERT_EQ(recorder_.events().size(), 1u);
    EXPECT_EQ(recorder_.events()[0].params.at("duration_time"), row.ms) << row.ticks;
  }
}

}  // namespace

// The reporting service as the installer reaches it, for the one test that sends for real.
#include "tests/support/report_peer.h"
#include "tests/support/reporting_environment.h"

namespace {

// Registered at static initialisation so the environment exists before any test runs; the test
// below reaches the service only through its peer.
testsupport::ReportingEnvironment* const g_reporting =
    testsupport::ReportingEnvironment::Register(new testsupport::ReportingEnvironment);

TEST(UiReportsToService, AnInstallErrorArrivesAtTheReportingService) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_ui = 0;
  config.error_code = 101;
  // Reports already received by earlier tests are counted first, so the check reads the one at
  // index `before` and not an older one.
  const size_t before = g_reporting->peer().Received().size();
  ReportInstallError({});
  // Delivery is asynchronous, so the test waits, for up to a minute, until the count has grown by
  // one.
  ASSERT_TRUE(g_reporting->peer().WaitForReceived(before + 1, std::chrono::seconds(60)));
  const auto received = g_reporting->peer().Received();
  const testsupport::DecodedReport& report = received.at(before);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.event_code, "dt_error");
  std::map<std::string, std::string> params(report.params.begin(), report.params.end());
  EXPECT_EQ(params["page_id"], "popup_install");
  EXPECT_EQ(params["card_id"], "installing_card");
  EXPECT_EQ(params["error_code"], "101");
  // `exp_id` must be sent even though SetUp of the other fixture left it empty; this test does not
  // reset it.
  EXPECT_EQ(params.count("exp_id"), 1u);
}

}  // namespace
