/*
 * Turns the product name given to Init into registry key names and default folders, then answers
 * path, version and identity questions by reading values under those keys, each with a fallback.
 * Components are chosen by an index into kComponents, whose rows give the registry subkey and the
 * folder name. Component 0 maps to the client key itself and component 2 to the separate engine
 * key. Most folder getters pass their result through Created, so asking for a path also makes the
 * folder. Init must run before any getter, since every key and default folder comes from it.
 */
#include "utils/client_paths.h"

#include <array>

#include "platform/fs/locations.h"
#include "utils/folders.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// One row per component: the subkey name under the client key and the folder name under the
// install folder.
struct ComponentRow {
  const wchar_t* registry_name;
  const wchar_t* folder_name;
};

// Indexed by ComponentType; row 7 is a further runtime without a ComponentType value.
constexpr std::array<ComponentRow, 8> kComponents = {{
    {L"Other", L"Data"},
    {L"Zerivivo", L"Application"},
    {L"ZerivivoBox", L"ZerivivoBox"},
    {L"Image", L"Image"},
    {L"VospaRuntime", L"VospaRuntime"},
    {L"ZentuGamer", L"ZentuGamer"},
    {L"XKApplet", L"XKApplet"},
    {L"AmbrithRuntime", L"TarnixLaunch"},
}};

constexpr std::array<const char*, 7> kTempSubfolders = {
    "", "resources/tips", "install-resources", "mode-maps", "cache", "boot-animation", "caton",
};

constexpr wchar_t kDefaultVersion[] = L"1.0.0.0";
constexpr wchar_t kInProgressMark[] = L"InstallInProgress";
constexpr int kDefaultChannel = 2000;

// True for indexes 0 to 7, which includes row 7 even though it has no ComponentType value.
bool ValidComponent(int component) { return component >= 0 && component < static_cast<int>(kComponents.size()); }

// Creates the folder when nothing stands at its path; failures show when the caller uses it.
// Folders in the desktop user's home are given to that user.
void CreateIfMissing(const fs::path& folder) {
  std::error_code ec;
  // symlink_status makes a link count as something standing at the path, even when its target is
  // gone, so the link is left alone; an empty path is skipped.
  if (!folder.empty() && !fs::exists(fs::symlink_status(folder, ec))) platform::fs::CreateUserDirectories(folder);
}

// Makes the folder through its UTF-8 form and returns the wide path as given, so getters can wrap
// their return value in it.
std::wstring Created(const std::wstring& folder) {
  CreateIfMissing(utils::WideToUtf8(folder));
  return folder;
}

std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"/" + b; }

std::wstring ProgramFilesFolder() {
  return utils::GetSpecialFolderPath(utils::CSIDL_PROGRAM_FILES)
      .value_or(utils::Utf8ToWide(platform::fs::ProgramFilesDir().string()));
}

// The low 32 bits of a REG_QWORD value, or empty.
std::optional<int> ReadInt(HKEY root, const std::wstring& key, const wchar_t* name) {
  const std::optional<uint64_t> value = utils::RegReadQword(root, key, name);
  if (!value) return std::nullopt;
  // The value is cut to 32 bits and then read as signed, so a stored 0xFFFFFFFFFFFFFFFF comes back
  // as -1.
  return static_cast<int>(static_cast<uint32_t>(*value));
}

// Writes to the machine hive and, only when that worked, to the user's.
template <typename Write>
bool WriteBothHives(Write write) {
  // The result is true only when both writes succeed.
  return write(HKEY_LOCAL_MACHINE) && write(HKEY_CURRENT_USER);
}

}  // namespace

ClientPaths& ClientPaths::Instance() {
  // Never destroyed: threads that outlive main (reports, transfers) still ask it for paths.
  static auto* const instance = new ClientPaths;
  return *instance;
}

void ClientPaths::Init(const std::wstring& product) {
  // With product "Zerivivo" this gives the client key SOFTWARE\Corvane\Zerivivo, the install
  // default <Program Files>/Corvane/Zerivivo and the data folder <AppData>/Corvane/Zerivivo. The
  // engine key does not depend on the product.
  const std::wstring maker_part = L"Corvane/" + product;
  engine_key_ = L"SOFTWARE\\ZerivivoBox";
  client_key_ = L"SOFTWARE\\Corvane\\" + product;
  default_install_dir_ = Join(ProgramFilesFolder(), maker_part);
  const std::wstring app_data = utils::GetSpecialFolderPath(utils::CSIDL_APPDATA)
                                    .value_or(utils::Utf8ToWide(platform::fs::AppDataDir().string()));
  app_data_dir_ = Join(app_data, maker_part);
}

std::wstring ClientPaths::GetRegistryKey(int component) const {
  // Components 0 and 2 are answered before the range check, so their registry names in kComponents
  // are never used.
  if (component == 0) return client_key_;
  if (component == 2) return engine_key_;
  if (!ValidComponent(component)) return {};
  // After Init("Zerivivo"), component 1 gives SOFTWARE\Corvane\Zerivivo\Zerivivo; an index outside
  // 0 to 7 gives the empty string.
  return client_key_ + L"\\" + kComponents[component].registry_name;
}

std::wstring ClientPaths::GetEnvKey() const { return client_key_ + L"\\Env"; }

std::wstring ClientPaths::GetSettingsKey() const { return client_key_ + L"\\Settings\\DuroviraZuraz"; }

std::wstring ClientPaths::GetInstallPath() const {
  return Created(utils::RegReadString(HKEY_LOCAL_MACHINE, client_key_, L"InstallPath", default_install_dir_));
}

std::wstring ClientPaths::GetDataPath() const {
  // "C:\ZerivivoData" on Windows: the top of the volume the installer's root lies on.
  const std::wstring fallback = utils::Utf8ToWide(platform::fs::UnderRoot("/ZerivivoData").string());
  return Created(utils::RegReadString(HKEY_LOCAL_MACHINE, client_key_, L"ZerivivoData", fallback));
}

std::wstring ClientPaths::GetComponentRoot(int component) const {
  if (!ValidComponent(component)) return {};
  // Component 2 lives straight under Program Files as <Program Files>/ZerivivoBox. Every other
  // component goes under the install path, such as <install path>/Application for 1.
  if (component == 2) return Created(Join(ProgramFilesFolder(), kComponents[2].folder_name));
  return Created(Join(GetInstallPath(), kComponents[component].folder_name));
}

std::wstring ClientPaths::GetComponentDir(int component) const {
  switch (component) {
    case 1:
    case 4:
    case 6:
      return Created(Join(GetComponentRoot(component), GetComponentVersion(component)));
    case 2:
    case 3:
    case 5:
    case 7:
      return GetComponentRoot(component);
    default:
      return {};
  }
}

std::wstring ClientPaths::GetDbDir() const { return Created(Join(app_data_dir_, L"db")); }

std::wstring ClientPaths::GetAppsDir() const { return Created(Join(GetDataPath(), L"app")); }

fs::path GetMakerTempDir() {
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  if (!temp) return {};
  CreateIfMissing(*temp / "Corvane");
  return *temp / "Corvane";
}

fs::path ClientPaths::GetTempDir(int index) {
  const fs::path maker = GetMakerTempDir();
  // Index 0 is the Zerivivo folder itself and 1 to 6 are its listed subfolders. A bad index still
  // leaves the Corvane folder created by GetMakerTempDir.
  if (maker.empty() || index < 0 || index >= static_cast<int>(kTempSubfolders.size())) return {};
  const fs::path dir = maker / "Zerivivo" / kTempSubfolders[index];
  CreateIfMissing(dir);
  return dir;
}

std::wstring ClientPaths::GetVersion() const {
  return utils::RegReadString(HKEY_LOCAL_MACHINE, client_key_, L"Version", kDefaultVersion);
}

std::wstring ClientPaths::GetComponentVersion(int component) const {
  if (!ValidComponent(component)) return kDefaultVersion;
  return utils::RegReadString(HKEY_LOCAL_MACHINE, GetRegistryKey(component), L"Version", kDefaultVersion);
}

int ClientPaths::GetChannelId() const {
  return ReadInt(HKEY_LOCAL_MACHINE, client_key_, L"ChannelId").value_or(kDefaultChannel);
}

bool ClientPaths::CheckClientInstalled() const {
  // The registry checks come first. GetComponentDir(1) then creates the version folder as a side
  // effect, so a missing install fails on the two programs rather than on the folder.
  if (GetComponentVersion(1) == kDefaultVersion || InProgressMarkStands()) return false;
  const fs::path folder = utils::WideToUtf8(GetComponentDir(1));
  std::error_code ec;
  for (const char* name : {"DuroviraZuraz.exe", "Zerivivo.exe"}) {
    if (!fs::exists(fs::symlink_status(folder / name, ec))) return false;
  }
  return true;
}

bool ClientPaths::WriteInProgressMark() const {
  return utils::RegWriteQword(HKEY_LOCAL_MACHINE, client_key_, kInProgressMark, 1);
}

bool ClientPaths::RemoveInProgressMark() const {
  return utils::RegDeleteValue(HKEY_LOCAL_MACHINE, client_key_, kInProgressMark);
}

bool ClientPaths::InProgressMarkStands() const {
  return utils::RegReadQword(HKEY_LOCAL_MACHINE, client_key_, kInProgressMark).has_value();
}

bool ClientPaths::IsApiDebugMode() const {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // The user's hive is read first. The mode is on when either hive holds exactly 1; a missing
    // value compares unequal and counts as off.
    if (utils::RegReadQword(root, client_key_, L"api_debug_mode") == 1u) return true;
  }
  return false;
}

std::string ClientPaths::GetExperimentId() const {
  return utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, client_key_, L"ExperimentId", L""));
}

bool ClientPaths::SetPel36(const std::string& device_id) const {
  const std::wstring id = utils::Utf8ToWide(device_id);
  return WriteBothHives([&](HKEY root) { return utils::RegWriteString(root, client_key_, L"Pel36", id); });
}

std::string ClientPaths::GetPel36() const {
  // The first non-empty id found, machine hive before user hive, is kept for the process's life.
  // While both hives are empty, every call reads the registry again. SetPel36 does not touch this
  // cache.
  std::lock_guard lock(pel36_mutex_);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (!pel36_.empty()) break;
    pel36_ = utils::WideToUtf8(utils::RegReadString(root, client_key_, L"Pel36", L""));
  }
  return pel36_;
}

void ClientPaths::ResetPel36CacheForTesting() {
  std::lock_guard lock(pel36_mutex_);
  pel36_.clear();
}

int GetClientType() {
  const std::wstring& key = ClientPaths::Instance().client_key();
  // A user value of -1 counts as unset, so the machine value decides; with neither stored the
  // result is -1.
  const std::optional<int> user = ReadInt(HKEY_CURRENT_USER, key, L"ClientType");
  if (user && *user != -1) return *user;
  return ReadInt(HKEY_LOCAL_MACHINE, key, L"ClientType").value_or(-1);
}

bool SetClientType(int client_type) {
  // The int is sign-extended before the 64-bit write, so -1 is stored as 0xFFFFFFFFFFFFFFFF and
  // ReadInt gives back -1.
  const uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(client_type));
  return WriteBothHives([&](HKEY root) {
    return utils::RegWriteQword(root, ClientPaths::Instance().client_key(), L"ClientType", value);
  });
}
