#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "src/global_config/global_config.h"
#include "utils/client_paths.h"
#include "utils/text.h"

namespace {

// The made-up app ids of SDK installs.
constexpr char kSdkAppIdFormat[] = "com.ziravizi.install.{}";

std::mutex g_installed_mutex;
std::optional<bool> g_installed;

}  // namespace

bool GlobalConfig::ShouldPullUpApp() const {
  const std::string sdk_prefix = fmt::format(kSdkAppIdFormat, "");
  return !app_id.value().empty() && app_id.value().rfind(sdk_prefix, 0) != 0 && app_pullup_type.value() != 2;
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
