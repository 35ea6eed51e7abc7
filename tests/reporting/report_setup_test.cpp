/*
 * Tests the setup helpers that record virtualization state and build the reporting config, each
 * against a fake registry. RecordVtState gets hypervisor, processor-support and firmware inputs,
 * and the test reads HyperVState and VtState back as 64-bit values from the client key.
 * SaveVtState is checked for sign extension and for a write the registry refuses. MakeTolvexConfig
 * is checked to set debug, the app key and the db folder while keeping fields the caller set.
 */
#include "reporting/report_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

using testsupport::DwordValue;
using testsupport::QwordValue;

constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";

class ReportSetupTest : public testing::Test {
 protected:
  // Runs before every test, so the client key that Qword reads is set before any value is
  // recorded.
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }

  // Gives nullopt when the value is absent, which is how the cases with std::nullopt show that
  // nothing was written.
  static std::optional<uint64_t> Qword(const wchar_t* name) {
    return utils::RegReadQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), name);
  }

  // Each case loop calls ReplaceMachine on it, so a value written by one case cannot show up in
  // the next.
  testsupport::FakeRegistry registry_;
};

TEST_F(ReportSetupTest, VtState) {
  struct Case {
    int hypervisor;
    int cpu_support;
    bool firmware_enabled;
    std::optional<uint64_t> hyperv_state;
    std::optional<uint64_t> vt_state;
  };
  // -1 stands for "not known": a -1 hypervisor writes no HyperVState, and a -1 processor support
  // writes no VtState unless a hypervisor (1) decides it.
  const Case cases[] = {
      {1, 0, false, 1, 1},                        // a hypervisor makes it usable, whatever the processor says
      {1, -1, false, 1, 1},
      {0, 1, true, 0, 1},                         // supported and switched on
      {0, 1, false, 0, 0},                        // switched off in the firmware
      {0, 0, true, 0, 0},                         // not supported
      {0, -1, true, 0, std::nullopt},             // support not known: no "VtState"
      {-1, 1, true, std::nullopt, 1},             // hypervisor not known: no "HyperVState"
      {-1, -1, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    registry_.ReplaceMachine();
    RecordVtState(c.hypervisor, c.cpu_support, c.firmware_enabled);
    // Labels failures with the inputs, e.g. "0/1/1".
    const std::string name = std::to_string(c.hypervisor) + "/" + std::to_string(c.cpu_support) + "/" +
                             std::to_string(c.firmware_enabled);
    EXPECT_EQ(Qword(L"HyperVState"), c.hyperv_state) << name;
    EXPECT_EQ(Qword(L"VtState"), c.vt_state) << name;
  }
}

TEST_F(ReportSetupTest, SaveVtStateSignExtends) {
  EXPECT_TRUE(SaveVtState(-1));
  // The int -1 widens to all 64 bits set (0xFFFFFFFFFFFFFFFF), not 0x00000000FFFFFFFF.
  EXPECT_EQ(Qword(L"VtState"), ~uint64_t{0});
  // With writes to the client key denied, SaveVtState must return false rather than report
  // success.
  registry_.machine().DenyWrites(kClientKey);
  EXPECT_FALSE(SaveVtState(1));
}

TEST_F(ReportSetupTest, MakeTolvexConfig) {
  struct Case {
    const char* name;
    std::optional<platform::registry::RawValue> debug_value;
    bool debug;
  };
  // Only a QWORD that holds exactly 1 turns debug on; the same number as a DWORD, another QWORD or
  // no value leaves it off.
  const Case cases[] = {
      {"QWORD 1", QwordValue(1), true},
      {"DWORD 1", DwordValue(1), false},
      {"QWORD 2", QwordValue(2), false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    registry_.ReplaceMachine();
    if (c.debug_value) testsupport::FakeRegistry::Put(registry_.machine(), kClientKey, "DEV_enable_tolvex_debug", *c.debug_value);
    TolvexConfig config;
    // These fields are set before the call so the checks below show MakeTolvexConfig leaves them
    // as they were.
    config.upload_type = 7;
    config.extra1 = "kept";
    config.stop_wait_ms = 5;
    MakeTolvexConfig(config);
    EXPECT_EQ(config.debug, c.debug) << c.name;
    EXPECT_EQ(config.app_key, ZV_APP_KEY) << c.name;
    EXPECT_EQ(config.db_dir, utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) << c.name;
    EXPECT_EQ(config.upload_type, 7) << c.name;
    EXPECT_EQ(config.extra1, "kept") << c.name;
    EXPECT_EQ(config.stop_wait_ms, 5) << c.name;
  }
}

}  // namespace
