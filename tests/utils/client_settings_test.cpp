#include "utils/client_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/registry/memory_backend.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace reg = platform::registry;

reg::RawValue Qword(uint64_t value) {
  reg::RawValue raw{reg::REG_QWORD, {}};
  for (int i = 0; i < 8; ++i) raw.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return raw;
}

class ClientSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, machine_);
    reg::SetHiveForTesting(HKEY_CURRENT_USER, user_);
  }
  void TearDown() override {
    reg::SetHiveForTesting(HKEY_LOCAL_MACHINE, nullptr);
    reg::SetHiveForTesting(HKEY_CURRENT_USER, nullptr);
  }

  static void Put(reg::MemoryBackend& hive, const std::string& name, const reg::RawValue& value) {
    const std::string key = WideToUtf8(ClientPaths::Instance().GetSettingsKey());
    ASSERT_EQ(hive.CreateKey(key), reg::Status::kOk);
    ASSERT_EQ(hive.SetValue(key, name, value), reg::Status::kOk);
  }

  const std::shared_ptr<reg::MemoryBackend> machine_ = std::make_shared<reg::MemoryBackend>();
  const std::shared_ptr<reg::MemoryBackend> user_ = std::make_shared<reg::MemoryBackend>();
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
      {"QWORD 0", Qword(0), 0},
      {"QWORD 7", Qword(7), 7},
      {"QWORD 2^32: only the low 32 bits count", Qword(1ull << 32), 0},
      {"QWORD 2^32 + 5", Qword((1ull << 32) + 5), 5},
      {"QWORD 0xFFFFFFFF", Qword(0xFFFFFFFFull), -1},
      {"DWORD 0", reg::RawValue{reg::REG_DWORD, {0, 0, 0, 0}}, 1},
      {"REG_SZ \"0\"", reg::RawValue{reg::REG_SZ, {'0', 0, 0, 0}}, 1},
      {"REG_BINARY of 8 zero bytes", reg::RawValue{reg::REG_BINARY, std::vector<uint8_t>(8, 0)}, 1},
  };
  for (const auto& c : cases) {
    const auto user = std::make_shared<reg::MemoryBackend>();
    reg::SetHiveForTesting(HKEY_CURRENT_USER, user);
    if (c.stored) Put(*user, "PreDownloadSwitch", *c.stored);
    EXPECT_EQ(GetClientSetting("PreDownloadSwitch"), c.value) << c.what;
  }
}

TEST_F(ClientSettingsTest, TheMachineHiveIsNotConsulted) {
  Put(*machine_, "PreDownloadSwitch", Qword(0));
  EXPECT_EQ(GetClientSetting("PreDownloadSwitch"), 1);
}

TEST_F(ClientSettingsTest, ASettingWithoutADefaultIsAProgramError) {
  Put(*user_, "NoSuchSetting", Qword(3));
  EXPECT_THROW(GetClientSetting("NoSuchSetting"), std::out_of_range);
}

}  // namespace
}  // namespace utils
