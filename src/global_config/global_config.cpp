/*
 * Builds the process's one configuration record and fills it from the command line. The instance
 * is a function-local static, forced into existence during static initialisation by the
 * namespace-scope reference below. Its constructor registers every option and parses the arguments
 * read from /proc/self/cmdline, but nothing reaches the fields until ParseCmd copies the options
 * that were given. ApplyInstallConfig replaces the InstallConfig base as a whole.
 */
#include "src/global_config/global_config.h"

#include <fstream>
#include <iterator>

#include "utils/logger.h"

namespace {

// The process's arguments as the kernel keeps them: NUL-terminated texts one after another.
std::vector<std::string> ReadProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a NUL: "a\0bc\0" gives "a" and then "bc", with start going 0, 2, 5, and
  // 5 ends the loop. A last argument without its NUL is still taken whole, and an empty read gives
  // no arguments.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Builds the instance during static initialisation, before main and before any thread starts.
[[maybe_unused]] GlobalConfig& kBuiltAtStartup = GlobalConfig::Instance();

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  static GlobalConfig instance;
  return instance;
}

GlobalConfig::GlobalConfig() : GlobalConfig(ReadProcessArguments()) {}

GlobalConfig::GlobalConfig(const std::vector<std::string>& args) {
  // The names registered here are the ones ParseCmd and InitInstallConfig look up with Exist and
  // Get, and each is read back as the type registered for it.
  parser.Add<uint64_t>("force-channel");
  parser.Add<int32_t>("mode");
  parser.Add<int32_t>("pullup-type");
  parser.Add<int32_t>("show-install-tips");
  parser.Add<int32_t>("disable-self-update");
  parser.Add<int32_t>("full-install");
  parser.Add<int32_t>("auto-start-market");
  parser.Add<int32_t>("client-type");
  parser.Add<int32_t>("create-desktop-link");
  parser.Add<int32_t>("create-start-menu-link");
  parser.Add<int32_t>("show-tray-icon");
  parser.Add<int32_t>("engine-type");
  parser.Add<int32_t>("install-action");
  parser.Add<int32_t>("install-ui");
  parser.Add<int32_t>("app-install-mode");
  parser.Add<std::string>("app-id");
  parser.Add<std::string>("from-source");
  parser.Add<std::string>("download-directory");
  parser.Add<std::string>("pseudo-protocol");
  parser.Add<std::string>("sdk-product");
  // Every option is required, so a normal command line leaves errors behind; nothing reads them.
  parser.Parse(args);
}

// Assigns through the base reference, so only the InstallConfig part is replaced; the run-state
// fields keep their values.
void GlobalConfig::ApplyInstallConfig(const InstallConfig& config) { static_cast<InstallConfig&>(*this) = config; }

void GlobalConfig::ParseCmd() {
  if (parser.Exist("force-channel")) {
    const uint64_t origin = channel_id.value();
    channel_id = parser.Get<uint64_t>("force-channel");
    Log("[ForceChannel][Origin]:{} [Force]: {}", origin, channel_id.value());
  }
  // Each helper changes a field only when its option was given, so a value from the install
  // configuration stays otherwise. apply_int reads an int32_t whatever the field's type.
  const auto apply_int = [this](const char* name, auto& field) {
    if (parser.Exist(name)) field = parser.Get<int32_t>(name);
  };
  const auto apply_switch = [this](const char* name, bool& field) {
    if (parser.Exist(name)) field = parser.Get<int32_t>(name) != 0;
  };
  const auto apply_text = [this](const char* name, auto& field) {
    if (parser.Exist(name)) field = parser.Get<std::string>(name);
  };
  apply_int("pullup-type", pullup_type);
  apply_int("mode", install_mode);
  apply_switch("show-install-tips", show_install_tips);
  apply_switch("disable-self-update", disable_self_update);
  apply_switch("full-install", full_install);
  apply_int("auto-start-market", auto_start_market);
  apply_int("client-type", client_type);
  apply_int("create-desktop-link", create_desktop_link);
  apply_int("create-start-menu-link", create_start_menu_link);
  apply_int("show-tray-icon", show_tray_icon);
  apply_text("app-id", app_id);
  apply_int("app-install-mode", install_priority);
  apply_text("pseudo-protocol", client_pseudo_protocol);
  // The argument's bytes are the file system's own encoding of the path.
  if (parser.Exist("download-directory")) download_dir = parser.Get<std::string>("download-directory");
  apply_int("engine-type", engine_type);
  apply_int("install-action", install_action);
  apply_int("install-ui", install_ui);
  apply_text("sdk-product", sdk_product);
  // Logged after every option is applied, so it shows the final values.
  Log("[PullupType]: {} [InstallMode]: {}", pullup_type.value(), install_mode.value());
}
