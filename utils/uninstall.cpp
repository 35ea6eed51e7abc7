/*
 * Writes the uninstall record as a fixed table of value names and texts, each stored through
 * RegWriteString under one key.
 */
#include "utils/uninstall.h"

#include <string>
#include <utility>

#include "utils/registry.h"

namespace utils {

bool SetUninstallInfo(std::wstring_view key_name, std::wstring_view uninstall_command, std::wstring_view display_icon,
                      std::wstring_view display_name, std::wstring_view display_version, std::wstring_view publisher) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::wstring(key_name);
  // Only DisplayIcon is cut at its first NUL; the other texts are written with their full length.
  const std::pair<std::wstring_view, std::wstring_view> values[] = {
      {L"DisplayIcon", display_icon.substr(0, display_icon.find(L'\0'))},
      {L"DisplayName", display_name},
      {L"DisplayVersion", display_version},
      {L"Publisher", publisher},
      {L"UninstallString", uninstall_command},
  };
  bool ok = true;
  // The write comes before && ok so that an earlier failure does not short-circuit the remaining
  // writes.
  for (const auto& [name, text] : values) ok = RegWriteString(HKEY_LOCAL_MACHINE, key, name, text) && ok;
  return ok;
}

}  // namespace utils
