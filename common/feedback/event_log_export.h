#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

// The event logs of a diagnosis bundle. Linux keeps them in the systemd journal: the System log
// is the system journal, the Application log the desktop user's own entries, both of the last
// 72 hours, written as text (one line per entry) under the names the Windows build uses.
namespace diagnosis {

// Exports "Application.evtx" and then "System.evtx" into the bundle folder, each up to the
// environment's limit (50 MiB; later entries are left out). A failed export
// prints "EvtExportLog failed for initial export with <code>." to standard output (the code: an
// errno value, or the journal reader's exit code) and leaves that file out.
void ExportEventLogs(const std::filesystem::path& bundle_folder);

// One journal entry (a line of the reader's JSON output) as a text line without its line end:
// "<UTC time> <host> <identifier>[<pid>] <<priority>>: <message>", control characters of the
// message as blanks. Empty when the entry is to be left out: not JSON, from the authentication
// facilities (4, 10), or, with `only_uid`, not the user's own; without it, entries of other
// login users (uid 1000 and above other than `desktop_uid`).
std::string JournalEntryLine(std::string_view json, uid_t desktop_uid, bool only_uid);

}  // namespace diagnosis
