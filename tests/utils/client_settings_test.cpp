/*
 * Checks GetClientSetting, which reads a named value from the settings key in the user hive and
 * otherwise returns that name's entry in SettingDefaults. Only a stored QWORD replaces the
 * default, and only its low 32 bits count, read as a signed 32-bit number. Other value types and
 * anything in the machine hive leave the default, and a name that has no default throws
 * std::out_of_range.
 */
#include "utils/client_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/fake_registry.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;
using testsupport::DwordValue;
using testsupport::FakeRegistry;
using testsupport::QwordValue;
using testsupport::SzValue;

class ClientSettingsTest : public testing::Test {
 protected:
  // Init must run first so that GetSettingsKey names this product's settings key.
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }

  // Stores a value under the settings key of the given hive, converting the key to the narrow form
  // the fake hives use.
  static void Put(reg::MemoryBackend& hive, const std::string& name, const reg::RawValue& value) {
    FakeRegistry::Put(hive, WideToUtf8(ClientPaths::Instance().GetSettingsKey()), name, value);
  }

  FakeRegistry registry_;
};

TEST_F(ClientSettingsTest, WithNothingStoredEverySettingHasItsDefault) {
  const struct {
    const char* name;
    int32_t value;
  } defaults[] = {
      {"ZerivivoUpgradeOption", 1}, {"NotificationOption", 1}, {"AppStoreCloseOption", 0}, {"BossKey", 0},
      {"BossKeyHideTaskbarTray", 0}, {"CreateAppShortcut", 1},  {"AutoSilentUpdate", 1},   {"AppNotification", 1},
      {"DefaultReplaceLocalApk", 1}, {"PreDownloadSwitch", 1},
  };
  // The size check makes a default added to the table without a row here fail this test.
  EXPECT_EQ(SettingDefaults.size(), std::size(defaults));
  for (const auto& d : defaults) EXPECT_EQ(GetClientSetting(d.name), d.value) << d.name;
}

TEST_F(ClientSettingsTest, OnlyAStoredQwordReplacesTheDefault) {
  const struct {
    const char* what;
    std::optional<reg::RawValue> stored;
    int32_t value;
  } cases[] = {
      {"nothing", std::nullopt, 1},
      {"QWORD 0", QwordValue(0), 0},
      {"QWORD 7", QwordValue(7), 7},
      {"QWORD 2^32: only the low 32 bits count", QwordValue(1ull << 32), 0},
      {"QWORD 2^32 + 5", QwordValue((1ull << 32) + 5), 5},
      {"QWORD 0xFFFFFFFF", QwordValue(0xFFFFFFFFull), -1},
      {"DWORD 0", DwordValue(0), 1},
      {"REG_SZ \"0\"", SzValue(u"0"), 1},
      {"REG_BINARY of 8 zero bytes", reg::RawValue{reg::REG_BINARY, std::vector<uint8_t>(8, 0)}, 1},
  };
  // A QWORD of 0xFFFFFFFF keeps all 32 low bits, which read as a signed number give -1; 2^32 + 5
  // keeps only the 5.
  for (const auto& c : cases) {
    // A fresh user hive for each case keeps the value stored by the previous case from leaking
    // into the "nothing" case.
    registry_.ReplaceUser();
    if (c.stored) Put(registry_.user(), "PreDownloadSwitch", *c.stored);
    EXPECT_EQ(GetClientSetting("PreDownloadSwitch"), c.value) << c.what;
  }
}

TEST_F(ClientSettingsTest, TheMachineHiveIsNotConsulted) {
  Put(registry_.machine(), "PreDownloadSwitch", QwordValue(0));
  EXPECT_EQ(GetClientSetting("PreDownloadSwitch"), 1);
}

// A stored value is not enough: with no default for the name the lookup throws.
TEST_F(ClientSettingsTest, ASettingWithoutADefaultIsAProgramError) {
  Put(registry_.user(), "NoSuchSetting", QwordValue(3));
  EXPECT_THROW(GetClientSetting("NoSuchSetting"), std::out_of_range);
}

}  // namespace
}  // namespace utils
