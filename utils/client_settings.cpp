/*
 * Reads one user setting from the client's settings key in the user hive, falling back to its
 * built-in default; stored REG_QWORDs are cut to 32 bits.
 */
#include "utils/client_settings.h"

#include <optional>

#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

const std::unordered_map<std::string, int64_t> SettingDefaults = {
    {"ZerivivoUpgradeOption", 1},
    {"NotificationOption", 1},
    {"AppStoreCloseOption", 0},
    {"BossKey", 0},
    {"BossKeyHideTaskbarTray", 0},
    {"CreateAppShortcut", 1},
    {"AutoSilentUpdate", 1},
    {"AppNotification", 1},
    {"DefaultReplaceLocalApk", 1},
    {"PreDownloadSwitch", 1},
};

namespace utils {

int32_t GetClientSetting(const std::string& name) {
  // The default is looked up first, so an unknown name throws before the registry is touched.
  const int64_t fallback = SettingDefaults.at(name);
  const std::optional<uint64_t> stored =
      RegReadQword(HKEY_CURRENT_USER, ClientPaths::Instance().GetSettingsKey(), Utf8ToWide(name));
  return static_cast<int32_t>(static_cast<uint32_t>(stored.value_or(static_cast<uint64_t>(fallback))));
}

}  // namespace utils
