#pragma once

#include <filesystem>
#include <string>

// The event counter "A100": a number that goes on across runs, kept per app key and per
// executable file name in an INI file: section = the executable's file name, key "logid",
// value = the last number handed out.
namespace Tolvex {

// <AppData>/Corvane/TolvexConfig/<app key>.ini for the SDK configuration's app key, its folders
// created; empty while the app key is empty. Kept once it is not empty.
std::filesystem::path GetLogIdIniPath();

// The running executable's file name (with its extension), kept once it is not empty.
std::string SdkExeFileName();

// The next number of the counter in `section` of `file`: the stored number (0 when there is
// none) plus one, stored before it is returned. The file stays locked (flock) from the read to
// the write, so no two callers, in this process or another, get the same number. "1" when the
// file cannot be opened or locked.
std::string NextLogIdIn(const std::filesystem::path& file, const std::string& section);

// NextLogIdIn for GetLogIdIniPath and SdkExeFileName.
std::string NextLogId();

}  // namespace Tolvex
