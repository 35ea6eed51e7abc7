#pragma once

#include <string_view>

namespace utils {

// Records the program in the list of installed programs: five REG_SZ values under
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<key_name>" (created
// when missing). On this system the entry is only this record. Every value is tried even after
// a failed one; true only when all five were written.
bool SetUninstallInfo(std::wstring_view key_name, std::wstring_view uninstall_command, std::wstring_view display_icon,
                      std::wstring_view display_name, std::wstring_view display_version, std::wstring_view publisher);

}  // namespace utils
