#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace utils {

// Shell folder ids understood by GetSpecialFolderPath, numbered as on Windows.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// Creates the folder with its missing parents when nothing stands at the path. True when a
// folder was created or anything already exists there.
bool EnsureDirectory(const std::filesystem::path& path);

// The folder of a shell folder id (with CSIDL_FLAG_CREATE: created when missing); empty for an
// id this system has no folder for, or when the folder cannot be created.
std::optional<std::wstring> GetSpecialFolderPath(int csidl);

}  // namespace utils
