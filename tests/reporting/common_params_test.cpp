#include "reporting/common_params.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "reporting/installed_memory.h"
#include "reporting/screen.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/fake_registry.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

using testsupport::DwordValue;
using testsupport::QwordValue;

constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kKiBPerGiB = uint64_t{1} << 20;

TEST(CommonParamsTest, ResolutionAndDpiFormatting) {
  struct Case {
    std::optional<reporting::ScreenFacts> screen;
    const char* resolution;
    const char* dpi;
  };
  const Case cases[] = {
      {reporting::ScreenFacts{1920, 1080, 96, 96}, "1920x1080", "1.00"},
      {reporting::ScreenFacts{2560, 1440, 144, 144}, "2560x1440", "1.00"},
      {reporting::ScreenFacts{1366, 768, 120, 96}, "1366x768", "1.25"},
      {reporting::ScreenFacts{1366, 768, 96, 120}, "1366x768", "0.80"},
      {std::nullopt, "0x0", "0.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reporting::ResolutionText(c.screen), c.resolution);
    EXPECT_EQ(reporting::DpiText(c.screen), c.dpi) << c.resolution;
  }
}

TEST(CommonParamsTest, PhysicalMemoryRounding) {
  struct Case {
    const char* name;
    std::optional<uint64_t> installed_kib;
    std::optional<uint64_t> total_bytes;
    uint64_t expected;
  };
  const Case cases[] = {
      {"16 GiB installed", 16 * kKiBPerGiB, 15 * kGiB, 16},
      {"installed rounds down", 16 * kKiBPerGiB - 1, std::nullopt, 15},
      {"total rounds up without installed", std::nullopt, 16 * kGiB - kGiB / 10, 16},
      {"installed 0 counts as unknown", 0, 8 * kGiB, 8},
      {"a whole total stays", std::nullopt, 8 * kGiB, 8},
      {"neither", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(reporting::PhysicalMemoryGib(c.installed_kib, c.total_bytes), c.expected) << c.name;
}

TEST(CommonParamsTest, MemoryFromTheMachine) {
  testsupport::FakeMachine machine("memory");
  EXPECT_EQ(reporting::InstalledMemoryKib(*machine.machine()), std::nullopt);
  EXPECT_EQ(reporting::TotalMemoryBytes(*machine.machine()), std::nullopt);

  machine.WriteSys("devices/system/memory/block_size_bytes", "8000000\n");  // 128 MiB
  for (int i = 0; i < 4; ++i) machine.WriteSys("devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
  machine.WriteSys("devices/system/memory/memory4/online", "0\n");
  machine.WriteSys("devices/system/memory/auto_online_blocks", "online\n");
  machine.WriteProc("meminfo", "MemTotal:       24682196 kB\nMemFree:         1000 kB\n");
  EXPECT_EQ(reporting::InstalledMemoryKib(*machine.machine()), 4 * 128 * 1024u);
  EXPECT_EQ(reporting::TotalMemoryBytes(*machine.machine()), uint64_t{24682196} * 1024);
}

TEST(CommonParamsTest, ProcessorFeatureNumber) {
  constexpr uint32_t kAvx = 1u << 28, kAes = 1u << 25, kMovbe = 1u << 22, kAvx2 = 1u << 5;
  struct Case {
    uint32_t leaf1_ecx;
    std::optional<uint32_t> leaf7_ebx;
    uint32_t expected;
  };
  const Case cases[] = {
      {kAvx | kAes | kMovbe, kAvx2, 1111},
      {kAvx | kAes, 0, 101},
      {kMovbe, kAvx2, 1010},
      {0, std::nullopt, 0},
      {kAvx, std::nullopt, 1},  // no leaf 7
  };
  for (const Case& c : cases) {
    const auto cpuid = [&c](uint32_t leaf) -> std::optional<platform::sysinfo::CpuidRegisters> {
      if (leaf == 1) return platform::sysinfo::CpuidRegisters{.ecx = c.leaf1_ecx};
      if (leaf == 7 && c.leaf7_ebx) return platform::sysinfo::CpuidRegisters{.ebx = *c.leaf7_ebx};
      return std::nullopt;
    };
    EXPECT_EQ(param::CpuSpecialInstruction(cpuid), c.expected) << c.expected;
  }
}

class CommonParamsRegistryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Tolvex::ConfigureSdkLog(false); }
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    ClientPaths::Instance().ResetPel36CacheForTesting();
  }

  static std::wstring Svid(HKEY root) {
    return utils::RegReadString(root, ClientPaths::Instance().GetEnvKey(), L"svid", L"<none>");
  }

  testsupport::FakeRegistry registry_;
};

TEST_F(CommonParamsRegistryTest, StaticParametersAndTheStoredDeviceId) {
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"InstallSource", L"store"));
  std::map<std::string, std::string> params = {{"biz_id", "overwritten"}, {"host_key", "stays"}};
  param::InitStaticParams(params);

  const std::set<std::string> keys = {"architecture", "biz_id", "cpu_core_number", "logic_cpu_core_number", "dpi",
                                      "guid", "locale", "system_type", "system_version", "physical_memory",
                                      "resolution", "session_id", "install_source", "exp_id", "cpu_vendor",
                                      "cpu_model", "laptop", "ac_status", "power_strategy", "host_key"};
  std::set<std::string> got;
  for (const auto& [key, value] : params) got.insert(key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(params["biz_id"], "Zerivivo");
  EXPECT_EQ(params["system_type"], "windows");
  EXPECT_EQ(params["power_strategy"], "0");
  EXPECT_EQ(params["install_source"], "store");
  EXPECT_EQ(params["exp_id"], "");
  EXPECT_EQ(params["guid"], TolvexClient::TolvexDeviceId());
  EXPECT_TRUE(std::regex_match(params["dpi"], std::regex(R"(\d+\.\d\d)"))) << params["dpi"];
  EXPECT_TRUE(std::regex_match(params["resolution"], std::regex(R"(\d+x\d+)"))) << params["resolution"];
  EXPECT_TRUE(std::regex_match(params["session_id"], std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_NE(params["physical_memory"], "0");
  EXPECT_EQ(Svid(HKEY_LOCAL_MACHINE), utils::Utf8ToWide(params["guid"]));
  EXPECT_EQ(Svid(HKEY_CURRENT_USER), utils::Utf8ToWide(params["guid"]));
}

TEST_F(CommonParamsRegistryTest, SaveDeviceIdWritesEachHiveThatLetsIt) {
  registry_.machine().DenyWrites("SOFTWARE\\Corvane\\Zerivivo\\Env");
  SaveDeviceId("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Svid(HKEY_LOCAL_MACHINE), L"<none>");
  EXPECT_EQ(Svid(HKEY_CURRENT_USER), L"0123456789abcdef0123456789abcdef");

  registry_.ReplaceMachine();
  registry_.ReplaceUser();
  registry_.user().DenyWrites("SOFTWARE\\Corvane\\Zerivivo\\Env");
  SaveDeviceId("fedcba9876543210fedcba9876543210");
  EXPECT_EQ(Svid(HKEY_LOCAL_MACHINE), L"fedcba9876543210fedcba9876543210");
  EXPECT_EQ(Svid(HKEY_CURRENT_USER), L"<none>");
}

TEST_F(CommonParamsRegistryTest, Getters) {
  std::map<std::string, std::function<std::string()>> getters;
  param::InitVolatileParams(getters);
  EXPECT_EQ(getters.size(), 27u);
  const auto value = [&](const char* key) { return getters.at(key)(); };

  struct Row {
    const char* key;
    std::string expected;
  };
  const Row defaults[] = {
      {"main_version", "1.0.0.0"}, {"kendu_version", "1.0.0.0"}, {"client_type", ""},
      {"hyperv_enable", ""},       {"vt_enable", ""},            {"media_channel", "2000"},
      {"imei", ""},                {"login_openid", ""},         {"login_type", ""},
      {"region", "CN"},            {"pel36", ""},
  };
  for (const Row& row : defaults) EXPECT_EQ(value(row.key), row.expected) << row.key;

  testsupport::FakeRegistry::Put(registry_.machine(), kClientKey, "HyperVState", QwordValue(1));
  testsupport::FakeRegistry::Put(registry_.machine(), kClientKey, "VtState", QwordValue(~uint64_t{0}));
  testsupport::FakeRegistry::Put(registry_.machine(), kClientKey, "ChannelId", QwordValue(7));
  ASSERT_TRUE(SetClientType(3));
  ASSERT_TRUE(ClientPaths::Instance().SetPel36("pel-device"));
  const Row stored[] = {
      {"hyperv_enable", "1"},
      {"vt_enable", "-1"},
      {"media_channel", "2000"},  // read once per process
      {"client_type", "3"},
      {"pel36", "pel-device"},
  };
  for (const Row& row : stored) EXPECT_EQ(value(row.key), row.expected) << row.key;

  testsupport::FakeRegistry::Put(registry_.machine(), kClientKey, "HyperVState", DwordValue(1));
  EXPECT_EQ(value("hyperv_enable"), "");  // not a REG_QWORD

  EXPECT_TRUE(std::regex_match(value("cpu_special_instruction"), std::regex("[01]{1,4}")));
  // Every getter answers. "vdi_disc_type" is left out: its first call starts a background scan
  // that this short test process would end under.
  for (const auto& [key, getter] : getters) {
    if (key != "vdi_disc_type") {
      EXPECT_NO_THROW(getter()) << key;
    }
  }
}

}  // namespace
