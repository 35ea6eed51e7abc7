#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace diagnosis {

// The bundle folder's name, beside the archive.
inline constexpr char kBundleFolderName[] = "ZerivivoDiagnosis";

// Builds the diagnosis bundle `archive` (a 7z archive): a fresh bundle folder beside it receives
// "diagnosis.log", the event logs, the logs of the installer, the client, its components and
// their setup programs, and the `further_files` (regular files under 50 MiB); its files are packed
// with the first 7-Zip library that loads of: the client's product folder's ("7za.dll"), the
// install-resources folder's, the library this program embeds (utils::EmbeddedSevenZip); a
// library file that is there but cannot be loaded is logged with its cause. The folder is
// removed again. True when the archive was written; on failure nothing is left at `archive` or
// in the bundle folder, one line with the cause is logged and, when `failure` is given, it
// receives the cause. Collections in one process run one after the other. Once `stop` (when
// given) is set from another thread, nothing more is exported or copied and nothing is packed
// (the result is false); a step under way (the diagnosis log, an event-log export) runs to its
// end first.
bool CollectDiagnosis(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& further_files,
                      const std::atomic<bool>* stop = nullptr, std::string* failure = nullptr);

// A bundle's name: the reading `when` of the system clock in 100-ns units since 1970, in
// decimal.
std::string DiagnosisTickText(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Where a bundle of that name is collected: "ZerivivoDiagnosis-<tick>.7z" in the client's
// temporary folder; empty when that folder cannot be had.
std::filesystem::path LocalArchivePath(const std::string& tick_text);

}  // namespace diagnosis
