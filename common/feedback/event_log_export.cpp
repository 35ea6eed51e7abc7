/*
 * Runs the journal reader once per event log and turns each JSON entry into one text line in the
 * bundle. ExportEventLogs opens the bundle folder and asks for the Application log and then the
 * System log. ExportJournal creates the file, runs the reader over the last 72 hours and buffers
 * the lines it returns until the byte limit is reached. JournalEntryLine filters and formats each
 * entry through FieldText, UtcTime and PriorityName. A failed export removes that log's file and
 * prints its code.
 */
#include "common/feedback/event_log_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/feedback/diagnosis_environment.h"
#include "common/feedback/file_util.h"
#include "platform/fs/locations.h"
#include "platform/sysinfo/command_lines.h"

namespace diagnosis {
namespace {

using namespace std::chrono_literals;

// This is passed to the reader's run; a run that times out is reported as ETIMEDOUT.
constexpr auto kExportTimeout = 60s;
// This is 72 hours in seconds (259200), subtracted from the present time to form --since.
constexpr int64_t kSpanSeconds = 72 * 3600;
// A journal entry longer than this (its JSON line) is left out.
constexpr size_t kMaxEntryBytes = size_t{4} << 20;
// Login users start here on Debian (UID_MIN); lower ids are the system's own accounts.
constexpr uint64_t kFirstLoginUid = 1000;

// The text of a journal field: a string, the bytes of a binary field (an array of numbers), or
// the first of a repeated field; empty otherwise.
std::string FieldText(const nlohmann::json& entry, const char* name) {
  const auto field = entry.find(name);
  if (field == entry.end()) return {};
  if (field->is_string()) return field->get<std::string>();
  if (field->is_array() && !field->empty()) {
    if ((*field)[0].is_string()) return (*field)[0].get<std::string>();
    std::string bytes;
    for (const nlohmann::json& byte : *field) {
      // A binary field must consist only of numbers from 0 to 255, or the whole field is empty;
      // for example [72,105] gives "Hi", but [72,300] gives "".
      if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 255) return {};
      bytes += static_cast<char>(byte.get<uint64_t>());
    }
    return bytes;
  }
  return {};
}

// The first of the fields that has a text, else "-".
std::string FirstField(const nlohmann::json& entry, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string text = FieldText(entry, name);
    if (!text.empty()) return text;
  }
  return std::string(1, '-');
}

std::string UtcTime(const std::string& realtime_us) {
  uint64_t micros = 0;
  try {
    // A missing or non-numeric timestamp gives "-" in place of a time.
    micros = std::stoull(realtime_us);
  } catch (...) {
    return "-";
  }
  const time_t seconds = static_cast<time_t>(micros / 1'000'000);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The fraction keeps six digits, so 123456789 microseconds become second 123 with ".456789".
  return fmt::format("{}.{:06}Z", text, micros % 1'000'000);
}

std::string PriorityName(const std::string& priority) {
  static constexpr const char* kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
  // The priorities "0" to "7" get names, for example "3" gives "err"; any other non-empty text is
  // kept as it stands.
  if (priority.size() == 1 && priority[0] >= '0' && priority[0] <= '7') return kNames[priority[0] - '0'];
  return priority.empty() ? "-" : priority;
}

// One export: the reader's entries as text lines in `file_name` of the bundle, up to the limit.
// 0 on success, else the code of the failure.
unsigned long ExportJournal(int bundle_fd, const char* file_name, const std::vector<std::string>& filter_args,
                            uid_t desktop_uid, bool only_uid) {
  // A file that cannot be created ends this export with the errno that the attempt left.
  const UniqueFd file(CreateExclusive(bundle_fd, file_name));
  if (file.get() < 0) return static_cast<unsigned long>(errno);

  const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() - kSpanSeconds;
  // The JSON output gives one entry per line for JournalEntryLine; the log's own filter arguments
  // follow these.
  std::vector<std::string> args = {"--no-pager", "-o", "json", fmt::format("--since=@{}", since)};
  args.insert(args.end(), filter_args.begin(), filter_args.end());

  const uint64_t limit = CurrentEnvironment()->event_log_limit;
  uint64_t written = 0;
  bool write_failed = false;
  std::string pending;
  const auto flush = [&] {
    if (!WriteAll(file.get(), pending)) write_failed = true;
    pending.clear();
  };
  const platform::sysinfo::StreamedCommandResult result = platform::sysinfo::RunCommandLines(
      CurrentEnvironment()->journalctl, args, kExportTimeout, kMaxEntryBytes, [&](std::string_view json) {
        const std::string line = JournalEntryLine(json, desktop_uid, only_uid);
        if (line.empty()) return true;
        // The limit counts each line plus its newline. With 10 bytes left, an 11-byte line does
        // not fit, and returning false asks the reader to stop.
        if (written + line.size() + 1 > limit) return false;  // full: the rest is left out
        pending += line;
        pending += '\n';
        written += line.size() + 1;
        // Lines are written in chunks of at least 1 MiB, which saves a write for every single
        // entry.
        if (pending.size() >= (size_t{1} << 20)) flush();
        // A failed write stops the reader.
        return !write_failed;
      });
  // Writes whatever is still buffered after the reader ends, including after a stop at the limit.
  flush();

  // The checks run in this order: a run error, then a write failure, then a time-out, then a
  // nonzero exit. The exit code counts only when this side did not stop the reader, since a stop
  // at the limit is a success.
  if (result.error != 0) return static_cast<unsigned long>(result.error);
  if (write_failed) return EIO;
  if (result.timed_out) return ETIMEDOUT;
  if (!result.stopped && result.exit_code != 0) return static_cast<unsigned long>(result.exit_code);
  return 0;
}

}  // namespace

std::string JournalEntryLine(std::string_view json, uid_t desktop_uid, bool only_uid) {
  const nlohmann::json entry = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse error yields a value that is not an object, so a malformed line
  // is dropped.
  if (!entry.is_object()) return {};
  // Authentication messages (auth, authpriv) stay out, as the Security log does on Windows.
  const std::string facility = FieldText(entry, "SYSLOG_FACILITY");
  if (facility == "4" || facility == "10") return {};
  const std::string uid_text = FieldText(entry, "_UID");
  // The Application log keeps only entries whose _UID equals the user's uid exactly; an entry
  // without a _UID is dropped.
  if (only_uid) {
    if (uid_text != std::to_string(desktop_uid)) return {};
  } else if (!uid_text.empty()) {
    uint64_t uid = 0;
    try {
      uid = std::stoull(uid_text);
    } catch (...) {
      return {};
    }
    if (uid >= kFirstLoginUid && uid != desktop_uid) return {};
  }

  const std::string identifier = FirstField(entry, {"SYSLOG_IDENTIFIER", "_COMM"});
  const std::string pid = FieldText(entry, "_PID");
  std::string message = FieldText(entry, "MESSAGE");
  for (char& c : message) {
    // Control characters become blanks so that each entry stays on one line; for example "a\nb"
    // becomes "a b".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  // This gives, for example, "<time> host sshd[42] <info>: text"; without a _PID the brackets are
  // left out.
  return fmt::format("{} {} {}{} <{}>: {}", UtcTime(FieldText(entry, "__REALTIME_TIMESTAMP")),
                     FirstField(entry, {"_HOSTNAME"}), identifier, pid.empty() ? "" : "[" + pid + "]",
                     PriorityName(FieldText(entry, "PRIORITY")), message);
}

void ExportEventLogs(const std::filesystem::path& bundle_folder) {
  // When the folder cannot be opened, both logs report ENOENT and nothing is exported.
  const UniqueFd bundle(::open(bundle_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const uid_t uid = platform::fs::GetDesktopUser().uid;
  struct Log {
    const char* file;
    std::vector<std::string> filter;
    bool only_uid;
  };
  const Log logs[] = {
      {"Application.evtx", {fmt::format("_UID={}", uid)}, true},
      {"System.evtx", {"--system"}, false},
  };
  for (const Log& log : logs) {
    const unsigned long code = bundle.get() < 0 ? static_cast<unsigned long>(ENOENT)
                                                : ExportJournal(bundle.get(), log.file, log.filter, uid, log.only_uid);
    if (code == 0) continue;
    // The file of a failed export is removed, so the bundle never keeps a partial log under that
    // name.
    if (bundle.get() >= 0) ::unlinkat(bundle.get(), log.file, 0);
    std::printf("EvtExportLog failed for initial export with %lu.\n", code);
    // The line is flushed at once, so it shows up even when standard output is buffered.
    std::fflush(stdout);
  }
}

}  // namespace diagnosis
