// The installer's reporting from the facade to the service: EventReporter::ReportEvent, the
// SDK's request store and transport, and the reporting peer, which decodes what arrives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "reporting/event_reporter.h"
#include "reporting/report_setup.h"
#include "tests/support/fake_registry.h"
#include "tests/support/report_peer.h"
#include "tests/support/reporting_environment.h"
#include "tests/support/report_peer_key.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/registry.h"

namespace {

using testsupport::DecodedReport;
using testsupport::ReportPeerMode;

constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// The facade reads these once, among its static parameters.
class EndToEndEnvironment : public testsupport::ReportingEnvironment {
 protected:
  void BeforeInitReport() override {
    const std::wstring& key = ClientPaths::Instance().client_key();
    utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"InstallSource", L"store");
    utils::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"ChannelId", 7);
  }
};
EndToEndEnvironment* const g_reporting = testsupport::ReportingEnvironment::Register(new EndToEndEnvironment);

std::string Param(const DecodedReport& report, const std::string& key) {
  for (const auto& [name, value] : report.params) {
    if (name == key) return value;
  }
  return "<missing>";
}

class ReportEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    g_reporting->peer().SetMode(ReportPeerMode::kAccept);
    first_ = g_reporting->peer().Received().size();
  }

  // Waits for `count` more requests and returns what arrived since the test began.
  std::vector<DecodedReport> Receive(size_t count) const {
    EXPECT_TRUE(g_reporting->peer().WaitForReceived(first_ + count, kBound));
    const auto all = g_reporting->peer().Received();
    return std::vector<DecodedReport>(all.begin() + static_cast<std::ptrdiff_t>(first_), all.end());
  }

  size_t first_ = 0;
};

TEST_F(ReportEndToEndTest, AnEventArrivesWithItsKeysTheCommonParametersAndTheSdkKeys) {
  EventReporter::Instance().ReportEvent(
      "dt_clck", {{"page_id", "popup_install"}, {"card_id", "agreement_card"}, {"element_id", "install_btn"}});
  const std::vector<DecodedReport> received = Receive(1);
  ASSERT_EQ(received.size(), 1u);
  const DecodedReport& report = received[0];
  ASSERT_EQ(report.error, "");
  EXPECT_EQ(report.event_code, "dt_clck");
  EXPECT_EQ(report.app_key, ZV_APP_KEY);

  const std::set<std::string> expected_keys = {
      // the event's
      "page_id", "card_id", "element_id",
      // static common parameters
      "architecture", "biz_id", "cpu_core_number", "logic_cpu_core_number", "dpi", "guid", "locale", "system_type",
      "system_version", "physical_memory", "resolution", "session_id", "install_source", "exp_id", "cpu_vendor",
      "cpu_model", "laptop", "ac_status", "power_strategy",
      // getters
      "main_version", "kendu_version", "applet_version", "zerivivo_version", "image_version", "client_type",
      "hyperv_enable", "vt_enable", "media_channel", "imei", "login_openid", "login_type", "region",
      "graphics_type", "graphics_vendor", "opengl_version", "graphics_driver_version",
      "graphics_driver_publish_date", "graphics_card_count", "second_graphics_type", "second_graphics_vendor",
      "second_graphics_driver_version", "second_graphics_driver_publish_date", "vdi_disc_type",
      "cpu_special_instruction", "security_software_type", "pel36",
      // the SDK's
      "event_time", "event_code", "seq", "log_version", "log_id", "report_count", "platform", "A3", "A34", "A99",
      "A100", "A50"};
  std::set<std::string> keys;
  for (const auto& [key, value] : report.params) keys.insert(key);
  EXPECT_EQ(keys, expected_keys);

  struct Row {
    const char* key;
    std::string expected;
  };
  const Row rows[] = {
      {"page_id", "popup_install"},
      {"element_id", "install_btn"},
      {"biz_id", "Zerivivo"},
      {"system_type", "windows"},
      {"install_source", "store"},
      {"guid", TolvexClient::TolvexDeviceId()},
      {"A3", TolvexClient::TolvexDeviceId()},
      {"A50", TolvexClient::TolvexDeviceId()},
      {"media_channel", "7"},
      {"main_version", "1.0.0.0"},
      {"region", "CN"},
      {"event_code", "dt_clck"},
      {"platform", "win"},
      {"log_version", "1.1.2.3"},
      {"report_count", "0"},
  };
  for (const Row& row : rows) EXPECT_EQ(Param(report, row.key), row.expected) << row.key;
  EXPECT_EQ(Param(report, "A34"), Param(report, "event_time"));
  EXPECT_EQ(std::to_string(report.event_time), Param(report, "event_time"));
}

TEST_F(ReportEndToEndTest, OnlyCgiMonitorValuesAreCut) {
  const std::string big(10000, 'r');
  EventReporter::Instance().ReportEvent("cgi_monitor", {{"cgi_request_response_body", big}});
  EventReporter::Instance().ReportEvent("dt_error", {{"error_message", big}});
  const std::vector<DecodedReport> received = Receive(2);
  ASSERT_EQ(received.size(), 2u);
  for (const DecodedReport& report : received) {
    if (report.event_code == "cgi_monitor") {
      EXPECT_EQ(Param(report, "cgi_request_response_body"), big.substr(0, reporting::kCgiMonitorValueLimit));
    } else {
      EXPECT_EQ(Param(report, "error_message"), big);
    }
  }
}

TEST_F(ReportEndToEndTest, ARefusedEventWaitsInTheStoreAndIsSentAgain) {
  g_reporting->peer().SetMode(ReportPeerMode::kReject);
  EventReporter::Instance().ReportEvent("store_round_trip", {{"attempt", "any"}});
  // Three attempts in a row, then the request goes back to the store.
  const std::vector<DecodedReport> refused = Receive(3);
  ASSERT_EQ(refused.size(), 3u);
  g_reporting->peer().SetMode(ReportPeerMode::kAccept);
  // The store gives it back to the transport on its next load.
  const std::vector<DecodedReport> received = Receive(4);
  ASSERT_EQ(received.size(), 4u);
  const std::string log_id = Param(received[0], "log_id");
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].event_code, "store_round_trip") << i;
    EXPECT_EQ(Param(received[i], "log_id"), log_id) << i;
    EXPECT_EQ(Param(received[i], "report_count"), std::to_string(i)) << i;
  }
}

}  // namespace
