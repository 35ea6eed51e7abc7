#include "src/tool/store_shortcut.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "src/tool/store_programs.h"
#include "utils/client_paths.h"
#include "utils/command_line.h"
#include "utils/logger.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

// The store's full branded name with the maker's.
constexpr wchar_t kDefaultShortcutName[] = L"Corvane Pavoli";
constexpr int kFromDesktop = 2;

}  // namespace

std::wstring GetStoreShortcutName() {
  // Editions of the store that carry their own name; built once, read-only afterwards.
  static const std::map<int, std::wstring> kEditionNames = {
      {4, L"Pavoli Mini Games"},  // the mini-game edition
  };
  const auto edition = kEditionNames.find(GetClientType());
  return edition != kEditionNames.end() ? edition->second : kDefaultShortcutName;
}

void SaveLastShortcutName(const std::wstring& name) {
  utils::RegWriteString(HKEY_CURRENT_USER, ClientPaths::Instance().GetEnvKey() + L"\\Values", L"LastLnk", name);
}

bool CreateStoreShortcut(ShortcutCreator creator, int from) {
  utils::Shortcut link;
  link.target = LauncherProgramPath();
  // A link to a launcher that was never installed (a failed first install) would start nothing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(utils::WideToUtf8(link.target), error)) {
    Log("shortcut target missing, {}", utils::WideToUtf8(link.target));
    return false;
  }
  link.arguments = utils::BuildCommandLine(
      {{"launch-proc-name", utils::WideToUtf8(kStoreExeName)}, {"from", std::to_string(from)}});
  link.link_path = std::wstring(kDefaultShortcutName) + L".lnk";
  if (from == kFromDesktop) {
    const std::wstring name = GetStoreShortcutName();
    link.link_path = name + L".lnk";
    SaveLastShortcutName(name);
  }
  return (link.*creator)(false);
}
