#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "src/global_config/app_id.h"
#include "src/global_config/global_config.h"
#include "utils/client_paths.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace {

// The made-up app ids of SDK installs.
constexpr char kSdkAppIdFormat[] = "com.ziravizi.install.{}";

std::mutex g_installed_mutex;
std::optional<bool> g_installed;

// The refused app id last logged: the question is asked often, the refusal is logged once.
std::mutex g_refused_mutex;
std::optional<std::string> g_refused_app_id;

void LogRefusedAppId(const std::string& app_id) {
  std::lock_guard lock(g_refused_mutex);
  if (g_refused_app_id == app_id) return;
  g_refused_app_id = app_id;
  Log("app id refused, no app pull-up: {}", app_id);
}

}  // namespace

bool GlobalConfig::ShouldPullUpApp() const {
  const std::string& id = app_id.value();
  const std::string sdk_prefix = fmt::format(kSdkAppIdFormat, "");
  if (id.empty() || id.rfind(sdk_prefix, 0) == 0 || app_pullup_type.value() == 2) return false;
  // The id goes into the store's command line: one that could carry more than an id is not used.
  if (!IsValidAppId(id)) {
    LogRefusedAppId(id);
    return false;
  }
  return true;
}

bool GlobalConfig::IsFromSdk() const { return source_trace.value() == "ZiravIzi"; }

std::string GlobalConfig::AppName() const {
  const std::string& name = display_name.value();
  return name.empty() ? "BriselPavoli" : utils::WideToUtf8(utils::Utf8ToWide(name));
}

bool IsClientInstalled() {
  // Held while the first caller asks, so that callers at the same moment wait for its answer.
  std::lock_guard lock(g_installed_mutex);
  if (!g_installed) g_installed = ClientPaths::Instance().CheckClientInstalled();
  return *g_installed;
}

void ResetClientInstalledForTesting() {
  std::lock_guard lock(g_installed_mutex);
  g_installed.reset();
}
