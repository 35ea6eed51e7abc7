/*
 * Tests how TolvexClient merges parameters for an event and how reporting behaves. Some checks run
 * in-process through PrepareParams; others launch a probe process that writes what it reported to
 * a file. Common parameters and getters are static state shared across tests, so tests that set
 * getters clear them again, and the A3 test restores the device id. Common values beat the event's
 * own keys and getters beat both. The keys the SDK sets itself, such as platform and event_time,
 * beat event and common values, and a getter beats even the device id in A3.
 */
#include "tolvex_sdk/src/report/tolvex_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/tolvex_sdk/src/report/client_probe_runner.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"
#include "tolvex_sdk/src/report/utils/utf8_string.h"

namespace {

namespace fs = std::filesystem;
using Params = TolvexClient::Params;

// Makes PrepareParams callable from the tests so they can inspect the merged parameters without
// sending anything.
struct Client : TolvexClient {
  using TolvexClient::PrepareParams;
};

class TolvexClientTest : public testing::Test {
 protected:
  // Runs once for the suite: it silences SDK logging and installs a config with an app key before
  // any client call.
  static void SetUpTestSuite() {
    Tolvex::ConfigureSdkLog(false);
    TolvexConfig config;
    config.app_key = "CLIENTTESTKEY001";
    Tolvex::SetSdkConfig(config);
  }
};

// Device ids are exactly 32 lower-case hex digits.
bool IsDeviceId(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{32}")); }

TEST_F(TolvexClientTest, EventParametersLoseToCommonOnesAndGettersWinOverEverything) {
  TolvexClient::set_common_params({{"prec_shared", "from-common"}, {"prec_common", "c"}, {"seq", "common-seq"}});
  TolvexClient::set_common_param_getters({{"A3", [] { return std::string("getter-a3"); }},
                                          {"prec_getter", [] { return std::string("g"); }},
                                          {"prec_shared2", [] { return std::string("from-getter"); }}});
  const Params event = {{"prec_event", "e"},      {"prec_shared", "from-event"}, {"prec_shared2", "from-event"},
                        {"platform", "mine"},     {"seq", "99"},                 {"event_time", "1"},
                        {"log_version", "0.0"},   {"report_count", "5"},         {"A99", "N"}};
  // 1700000000123 is the event time passed in, and it must come back as both event_time and A34.
  const Params result = Client::PrepareParams("prec_code", event, 1700000000123);
  // Cleared at once so later tests, which share this static state, do not inherit the getters.
  TolvexClient::set_common_param_getters({});

  struct Row {
    const char* key;
    std::string expected;
  };
  const Row rows[] = {
      {"prec_event", "e"},                    // only the event has it
      {"prec_shared", "from-common"},         // common beats event
      {"prec_common", "c"},
      {"prec_shared2", "from-getter"},        // getter beats event
      {"prec_getter", "g"},
      {"A3", "getter-a3"},                    // getter beats the machine id
      {"A50", TolvexClient::TolvexDeviceId()},  // copied from the machine id before the getters
      {"platform", "win"},                    // the SDK's keys beat event and common ones
      {"event_time", "1700000000123"},
      {"A34", "1700000000123"},
      {"event_code", "prec_code"},
      {"log_version", "1.1.2.3"},
      {"report_count", "0"},
      {"A99", "Y"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(result.contains(row.key)) << row.key;
    EXPECT_EQ(result.at(row.key), row.expected) << row.key;
  }
  // seq is assigned by the SDK, so neither the event's 99 nor the common value survives.
  EXPECT_NE(result.at("seq"), "99");
  EXPECT_NE(result.at("seq"), "common-seq");
  EXPECT_TRUE(IsDeviceId(result.at("A50")));
}

TEST_F(TolvexClientTest, SetCommonParamsKeepsEarlierKeysAndAddsTheDeviceIdOnce) {
  TolvexClient::set_common_params({{"keep_a", "1"}, {"keep_b", "2"}});
  // set_common_params merges: keep_b is replaced and keep_a stays.
  TolvexClient::set_common_params({{"keep_b", "3"}});
  EXPECT_EQ(TolvexClient::common_params().at("keep_a"), "1");
  EXPECT_EQ(TolvexClient::common_params().at("keep_b"), "3");
  EXPECT_EQ(TolvexClient::common_params().at("A3"), TolvexClient::TolvexDeviceId());

  // A host's own "A3" stays among the common parameters, but events carry the machine id.
  TolvexClient::set_common_params({{"A3", "mine"}});
  EXPECT_EQ(TolvexClient::common_params().at("A3"), "mine");
  // PrepareParams writes the machine id into A3 whatever the common value says.
  EXPECT_EQ(Client::PrepareParams("code", {}, 1).at("A3"), TolvexClient::TolvexDeviceId());
  // Puts the device id back in A3 so later tests start from the usual common parameters.
  TolvexClient::set_common_params({{"A3", TolvexClient::TolvexDeviceId()}});
}

TEST_F(TolvexClientTest, KeysValuesAndTheEventCodeAreNormalised) {
  TolvexClient::set_common_params({{"norm_common", "caf\xE9"}});
  TolvexClient::set_common_param_getters({{"norm_getter", [] { return std::string("x\xFF"); }}});
  const Params result =
      Client::PrepareParams("code\xFF", {{"norm_event", "\xFF"}, {"norm_key\xFF", "v"}, {"norm_empty", ""}}, 1);
  TolvexClient::set_common_param_getters({});
  // Expected values come from the same NormalizeUtf8, after checking that it yields well-formed
  // UTF-8. Keys, values, getter output and the event code must all pass through it, and an empty
  // value stays empty.
  const auto normalised = [](const std::string& text) {
    EXPECT_TRUE(Tolvex::IsWellFormedUtf8(Tolvex::NormalizeUtf8(text)));
    return Tolvex::NormalizeUtf8(text);
  };
  EXPECT_EQ(result.at("norm_common"), normalised("caf\xE9"));
  EXPECT_EQ(result.at("norm_getter"), normalised("x\xFF"));
  EXPECT_EQ(result.at("norm_event"), normalised("\xFF"));
  EXPECT_EQ(result.at(normalised("norm_key\xFF")), "v");
  EXPECT_EQ(result.at("norm_empty"), "");
  EXPECT_EQ(result.at("event_code"), normalised("code\xFF"));
}

TEST_F(TolvexClientTest, ReportSwallowsWhatGettersThrow) {
  TolvexClient::set_common_param_getters({{"throws", []() -> std::string { throw std::runtime_error("getter"); }}});
  EXPECT_NO_THROW(TolvexClient::Report("throwing_getter", {}, 0));
  // Calling an empty std::function throws std::bad_function_call, and Report must absorb that too.
  TolvexClient::set_common_param_getters({{"empty", std::function<std::string()>()}});
  EXPECT_NO_THROW(TolvexClient::Report("empty_getter", {}, 0));
  TolvexClient::set_common_param_getters({});
}

// The file holds key=value lines, with -- closing each event. The vector starts with one open
// event and each -- opens another, so the one left open after the last -- is empty and dropped.
std::vector<Params> ReadEvents(const fs::path& file) {
  std::vector<Params> events(1);
  std::istringstream lines(testsupport::ReadFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      events.emplace_back();
      continue;
    }
    const size_t equals = line.find('=');
    events.back()[line.substr(0, equals)] = line.substr(equals + 1);
  }
  events.pop_back();
  return events;
}

TEST(TolvexClientProcessTest, TheFirstEventsOfAProcessCountFromZero) {
  const fs::path out = testsupport::MakeTestDir("client-params") / "events";
  // The probe runs its params scenario and writes its events to out; WaitForProbe must return 0.
  ASSERT_EQ(testsupport::WaitForProbe(testsupport::StartClientProbe({"params", out.string()})), 0);
  const std::vector<Params> events = ReadEvents(out);
  ASSERT_EQ(events.size(), 2u);

  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (size_t i = 0; i < events.size(); ++i) {
    const Params& event = events[i];
    // Counters start fresh in each new process: seq is 0 then 1, A100 is 1 then 2, and event times
    // are 1700000000000 plus the index.
    EXPECT_EQ(event.at("seq"), std::to_string(i));
    EXPECT_EQ(event.at("A100"), std::to_string(i + 1));  // the first events ever of this key
    EXPECT_EQ(event.at("event_time"), std::to_string(1700000000000 + i));
    EXPECT_EQ(event.at("A34"), event.at("event_time"));
    EXPECT_TRUE(IsDeviceId(event.at("A3"))) << event.at("A3");
    EXPECT_EQ(event.at("A50"), event.at("A3"));
    EXPECT_TRUE(std::regex_match(event.at("log_id"), guid)) << event.at("log_id");
    EXPECT_EQ(event.at("k"), "v");
  }
  // Each event gets its own GUID log_id.
  EXPECT_NE(events[0].at("log_id"), events[1].at("log_id"));
}

TEST(TolvexClientProcessTest, DebugModeReportsUnderTheDebugAppKey) {
  // The probe runs from a folder of its own, where its debug log lands.
  const fs::path dir = testsupport::MakeTestDir("client-debug");
  // The probe copy runs from dir, which is where its debug log tolvex_report.log is expected to
  // appear.
  fs::copy_file(ZV_CLIENT_PROBE_PATH, dir / "client_probe");
  ASSERT_EQ(testsupport::WaitForProbe(testsupport::StartClientProbe(
                {"init-debug", "HOSTAPPKEY000001", (dir / "key").string()}, (dir / "client_probe").string())),
            0);
  // The host key given to init-debug is replaced by ZV_REPORT_DEBUG_APP_KEY, which the probe
  // writes followed by a newline.
  EXPECT_EQ(testsupport::ReadFile(dir / "key"), std::string(ZV_REPORT_DEBUG_APP_KEY) + "\n");
  EXPECT_TRUE(fs::exists(dir / "tolvex_report.log"));
}

}  // namespace
