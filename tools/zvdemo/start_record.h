#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zvdemo {

// <ZERIVIVO_ROOT>/var/log/zvdemo: where the client's stand-in programs record their starts.
std::string StartsFolder();

// Creates the starts folder when missing and gives it to the desktop user, who runs the store
// client and its launcher. False when it cannot be made or given.
bool PrepareStartsFolder();

// The store client, its launcher or the uninstaller: appends one JSON line
// {"program": <file name>, "args": [<arguments>]} to starts.jsonl in the starts folder and exits.
int RecordStart(const std::string& program, const std::vector<std::string>& args);

// Appends `record` as one line to `file_name` in the starts folder (made when missing); text
// that is not UTF-8 is kept readable. False, said on standard error, when it cannot.
bool AppendRecord(const std::string& file_name, const nlohmann::json& record);

}  // namespace zvdemo
