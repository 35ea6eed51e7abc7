// The install stage of the engine's run: the in-progress mark and the install and data folders
// recorded, the 7-Zip library written out of the program's resources, each component unpacked
// into its own folder and its setup program run, then version (the mark removed), uninstall
// entry, URL protocol, auto-start switches and the OEM counter.
#include <fmt/format.h>

#include <map>
#include <string>
#include <system_error>

#include "platform/sevenzip/error.h"
#include "platform/sevenzip/extractor.h"
#include "platform/sevenzip/library.h"
#include "src/global_config/global_config.h"
#include "src/impl/install.h"
#include "src/impl/oem_counter.h"
#include "utils/client_paths.h"
#include "utils/command_line.h"
#include "utils/logger.h"
#include "utils/registry.h"
#include "utils/resource_file.h"
#include "utils/shell.h"
#include "utils/text.h"
#include "utils/uninstall.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnzipAttempts = 3;
constexpr char kSetupProgram[] = "Setup.exe";
constexpr char kLauncherProgram[] = "DirizavuRerivare.exe";
constexpr char kUninstallProgram[] = "Uninstall.exe";
constexpr char kProductIcon[] = "resources/icon/apk.ico";
constexpr char kOemName[] = "zuq";
constexpr wchar_t kProductKeyName[] = L"Zerivivo";
constexpr wchar_t kDisplayName[] = L"BriselPavoli";
constexpr wchar_t kPublisher[] = L"Corvane";
constexpr wchar_t kUrlScheme[] = L"Zerivivo";
constexpr wchar_t kUrlDescription[] = L"Zerivivo class";

std::wstring PathText(const fs::path& path) { return utils::Utf8ToWide(path.string()); }

bool HasType(const std::vector<data::Component>& components, ComponentType type) {
  for (const data::Component& component : components) {
    if (component.type == type) return true;
  }
  return false;
}

}  // namespace

fs::path Install::UnpackFolder(const data::Component& component) {
  return GlobalConfig::Instance().data_dir / "Component" / fs::path(component.name);
}

int Install::InstallStage() {
  OnBeginInstall();
  if (!RequestCompInfo()) return BadExit("request compinfo fail");
  if (!SetPreRegistry()) return BadExit("set pre registery fail");
  Log("set pre registery success");
  if (!ReleaseUnzipTool()) return BadExit("release 7za fail");
  if (!InstallComps()) return BadExit("install comps fail");
  Log("install comps success");
  if (!SetPostRegistry()) return BadExit("set post registery fail");
  Log("set post registery success");
  WriteUninstallEntry();
  WriteAutoStartSwitches();
  // Dropped only now: a failed install-only run can be tried again with the same list.
  if (list_from_cache) {
    config_table.Delete(oem::OemTable::ClientUpdateInfoKey(GlobalConfig::Instance().channel_id.value_or(0)));
  }
  oem::OemCounter::Instance().Mark(kOemName);
  OnInstalled();
  return 0;
}

bool Install::SetPreRegistry() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const ClientPaths& paths = ClientPaths::Instance();
  const std::wstring client_key = paths.GetRegistryKey(0);
  // The in-progress mark comes first and stands until SetPostRegistry: an install cut short
  // after a setup program ran (a kill, a power cut) is then not taken for an installed client.
  const bool written =
      paths.WriteInProgressMark() &&
      utils::RegWriteString(HKEY_LOCAL_MACHINE, client_key, L"InstallPath", PathText(config.install_dir)) &&
      utils::RegWriteString(HKEY_LOCAL_MACHINE, client_key, L"ZerivivoData", PathText(config.data_dir));
  if (!written) GlobalConfig::Instance().error_code = kRegistryWriteFailed;
  return written;
}

bool Install::ReleaseUnzipTool() {
  // The file is made anew (whatever stood at the path removed first), never rewritten in place:
  // a process that has the old library loaded keeps its copy.
  const uint32_t code = utils::WriteResourceToFile(platform::sevenzip::kLibraryResourceId, PathText(unzip_tool_path),
                                                   utils::Utf8ToWide(platform::sevenzip::kLibraryResourceType));
  if (code != 0) {
    Log("ReleaseRC false, file path: {}, native code: {}", unzip_tool_path.string(), code);
    GlobalConfig& config = GlobalConfig::Instance();
    config.error_code = kUnzipToolWriteFailed;
    config.detail_code_0 = static_cast<int32_t>(code);
    config.error_message.Set(unzip_tool_path.string());
    return false;
  }
  return WaitForFileLanded({unzip_tool_path});
}

bool Install::InstallComps() {
  GlobalConfig& config = GlobalConfig::Instance();
  for (size_t i = 0; i < components.size(); ++i) {
    const data::Component& component = components[i];
    config.current_component.Set(component.name);
    const fs::path unpack_folder = UnpackFolder(component);
    OnInstalling(i, component.type);
    Log("start install {}", component.name);
    if (!UnzipComponent(component, unpack_folder)) return false;
    Log("extract file success");
    if (!VerifyClientFiles(component, unpack_folder) || !ExecuteSetup(unpack_folder)) return false;
    Log("execute setup success");
    if (config.install_ui == 1) {
      std::error_code ignored;
      fs::remove(ArchivePath(component), ignored);
    }
    Log("install success {}", component.name);
  }
  config.current_component.Set(std::string());
  return true;
}

bool Install::UnzipComponent(const data::Component& component, const fs::path& unpack_folder) {
  const fs::path archive = ArchivePath(component);
  for (int attempt = 0; attempt < kUnzipAttempts; ++attempt) {
    std::error_code ignored;
    fs::remove_all(unpack_folder, ignored);
    try {
      const platform::sevenzip::Library library(unzip_tool_path);
      const platform::sevenzip::Extractor extractor(library, "7z");
      extractor.Extract(archive, unpack_folder);
      return true;
    } catch (const platform::sevenzip::Error& error) {
      // Any refused or failed item fails the attempt: a partly unpacked component is never
      // set up.
      Log("extract file fail, error code: {}, error message: {}", static_cast<int>(error.code()), error.what());
    }
  }
  return false;
}

bool Install::VerifyClientFiles(const data::Component& component, const fs::path& unpack_folder) {
  if (component.type != kComponentProduct) return true;
  return WaitForFileLanded({unpack_folder / kLauncherProgram, unpack_folder / kUninstallProgram,
                            unpack_folder / kProductIcon});
}

bool Install::ExecuteSetup(const fs::path& unpack_folder) {
  std::map<std::string, std::string> options = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  if (GlobalConfig::Instance().create_service.value_or(1) == 0) options.emplace("no-create-service", "");
  const uint32_t code =
      utils::ShellExecuteOpen(PathText(unpack_folder / kSetupProgram), utils::BuildCommandLine(options), true, L"");
  if (code == 0) return true;
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = kSetupFailed;
  config.detail_code_0 = static_cast<int32_t>(code);
  Log("execute setup fail, code: {}", code);
  return false;
}

bool Install::SetPostRegistry() {
  GlobalConfig& config = GlobalConfig::Instance();
  if (config.client_type.value_or(-1) == -1) {
    const bool full_engine = HasType(components, kComponentVirtualisation) && HasType(components, kComponentAndroidImage);
    (void)SetClientType(full_engine ? 0 : 1);
  }
  const std::wstring client_key = ClientPaths::Instance().GetRegistryKey(0);
  (void)utils::RegWriteString(HKEY_LOCAL_MACHINE, client_key, L"ExperimentId", utils::Utf8ToWide(config.exp_id));
  // The in-progress mark goes after the version, last: from here on the client counts as
  // installed.
  if (!utils::RegWriteString(HKEY_LOCAL_MACHINE, client_key, L"Version",
                             utils::Utf8ToWide(config.zerivivo_main_version.value_or(std::string()))) ||
      !ClientPaths::Instance().RemoveInProgressMark()) {
    config.error_code = kRegistryWriteFailed;
    return false;
  }
  return true;
}

void Install::WriteUninstallEntry() {
  const std::wstring product_folder = ClientPaths::Instance().GetComponentRoot(1);
  const std::wstring uninstaller = PathText(fs::path(utils::WideToUtf8(product_folder)) / kUninstallProgram);
  const std::wstring launcher = PathText(fs::path(utils::WideToUtf8(product_folder)) / kLauncherProgram);
  const std::wstring version = utils::Utf8ToWide(GlobalConfig::Instance().zerivivo_main_version.value_or(std::string()));
  (void)utils::SetUninstallInfo(kProductKeyName, uninstaller, uninstaller, kDisplayName, version, kPublisher);
  (void)utils::RegisterUrlProtocol(kUrlScheme, kUrlDescription, launcher);
}

void Install::WriteAutoStartSwitches() {
  const uint64_t value = GlobalConfig::Instance().auto_start_market.value_or(1) != 0 ? 1 : 0;
  const std::wstring settings_key = ClientPaths::Instance().GetSettingsKey();
  (void)utils::RegWriteQword(HKEY_LOCAL_MACHINE, settings_key, L"ZerivivoAutoStartSwitch", value);
  (void)utils::RegWriteQword(HKEY_LOCAL_MACHINE, settings_key, L"AppStoreAutoStartSwitch", value);
}
