#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// The built-in defaults of the store client's user settings, which the client keeps as
// REG_QWORD values under HKEY_CURRENT_USER\<client key>\Settings\DuroviraZuraz
// (ClientPaths::GetSettingsKey). Setting name -> default.
extern const std::unordered_map<std::string, int64_t> SettingDefaults;

namespace utils {

// The store client's setting `name`: the low 32 bits of its stored REG_QWORD, else (no key, no
// value, another type) its default. A name without a default is a program error:
// std::out_of_range.
int32_t GetClientSetting(const std::string& name);

}  // namespace utils
