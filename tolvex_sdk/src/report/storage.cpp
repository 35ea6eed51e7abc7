#include "tolvex_sdk/src/report/storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/fs/locations.h"
#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"
#include "utils/sqlite_busy.h"

namespace Tolvex {
namespace {

using Json = nlohmann::json;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS tolvex_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority "
    "INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running "
    "INTEGER)";

// The time condition of the retry rule; its parameter is now.
constexpr const char* kLoadPending =
    "SELECT * FROM tolvex_events WHERE running = 0 AND  ( report_count < 10 OR  ( ? - last_upload_failed_time )  > "
    " POWER(  ( report_count - 3 + 1 ) ,  2  )  )  ORDER BY priority DESC  , id ASC  , report_count DESC  LIMIT 10";

// POWER(x, y) for the retry rule: both taken as doubles.
void Power(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(values[0]), sqlite3_value_double(values[1])));
}

// The parameters as a compact JSON object, keys in byte order. Text that is not UTF-8 is stored
// with U+FFFD in its place rather than failing the whole row.
std::string ContentJson(const std::map<std::string, std::string>& params) {
  return Json(params).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parameters of a stored row; nullopt unless the content is a JSON object of strings.
std::optional<std::map<std::string, std::string>> ParseContent(const std::string& content) {
  const Json json = Json::parse(content, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return std::nullopt;
    params.emplace(key, value.get<std::string>());
  }
  return params;
}

void LogError(const char* function, std::string_view what, std::string_view text) {
  LogStream(kReportLogError, function) << what << text;
}

// Selects every column the store uses; preparing it fails when the table lacks one.
constexpr const char* kSchemaCheck =
    "SELECT id, event_code, priority, report_count, event_time, event_content, last_upload_failed_time, running FROM "
    "tolvex_events LIMIT 0";

// The files SQLite keeps beside the database.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Set when this process has set a broken database aside: it does so once.
std::atomic<bool> g_broken_set_aside{false};

// The database and its companions are regular files or absent: SQLite would block on a FIFO.
bool RegularFilesOnly(const std::string& path) {
  for (const std::string& name : {path, path + kCompanions[0], path + kCompanions[1], path + kCompanions[2]}) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      LogStream(kReportLogError, "RequestStorage::Init") << "db init error: not a regular file, path: " << name;
      return false;
    }
  }
  return true;
}

// Whether an SQLite failure means that the database file itself is unusable (not a database,
// damaged, or there but unreadable), rather than that it could not be reached for now.
bool BrokenFile(int code, const std::string& path) {
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return true;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: {
      std::error_code error;
      return std::filesystem::is_regular_file(path, error);
    }
    default: return false;
  }
}

// Moves a broken database and its companions to "<name>.broken-<time>", never over another file.
bool MoveBrokenAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  const std::string suffix = std::string(".broken-") + stamp;
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (path + suffix).c_str(), RENAME_NOREPLACE) != 0) {
    LogStream(kReportLogError, "RequestStorage::Init")
        << "cannot set the broken db aside: " << std::strerror(errno) << ", path: " << path;
    return false;
  }
  for (const char* companion : kCompanions) {
    const std::string name = path + companion;
    renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (path + suffix + companion).c_str(), RENAME_NOREPLACE);
  }
  LogStream(kReportLogError, "RequestStorage::Init") << "broken db set aside: " << path << suffix;
  return true;
}

}  // namespace

uint32_t RequestStorage::SystemSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

RequestStorage::RequestStorage(Clock clock) : clock_(std::move(clock)) {}

RequestStorage::~RequestStorage() = default;

std::string RequestStorage::DefaultDbDir(const std::string& folder) {
  if (!folder.empty()) return folder;
  const std::filesystem::path dir = platform::fs::AppDataDir() / "Corvane" / "tolvex";
  return platform::fs::CreateUserDirectories(dir) ? dir.string() : folder;
}

std::string RequestStorage::DbPath(const std::string& folder, const TolvexConfig& config) {
  std::string path = DefaultDbDir(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "vq_" + config.app_key + "_0e.db";
}

bool RequestStorage::Init(const std::string& folder, const TolvexConfig& config) {
  const std::string path = DbPath(folder, config);
  if (!RegularFilesOnly(path)) return false;
  OpenResult opened = Open(path);
  if (opened == OpenResult::kBroken && !g_broken_set_aside.exchange(true)) {
    db_.reset();  // closed before its files are moved
    if (MoveBrokenAside(path)) opened = Open(path);
  }
  if (opened != OpenResult::kOpen) {
    db_.reset();
    return false;
  }
  return UpdateRequestState(std::filesystem::path(path).replace_filename("TTolvexClient_" + config.app_key + ".lock"));
}

RequestStorage::OpenResult RequestStorage::Open(const std::string& path) {
  try {
    // NOFOLLOW: a link planted under the database's name is not followed.
    db_ = std::make_shared<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                             kStoreBusyTimeoutMs);
  } catch (const SQLite::Exception& e) {
    LogStream(kReportLogError, "RequestStorage::Init") << "db init error:" << e.what() << ", path: " << path;
    return BrokenFile(e.getErrorCode(), path) ? OpenResult::kBroken : OpenResult::kFailed;
  }
  // Made by root for the desktop user, the store is given to that user before its first write:
  // SQLite running as root gives the journal and the WAL and shared-memory files the database
  // file's owner, so the user's own later processes can still store and send their events.
  platform::fs::GiveSoleFileToDesktopUser(path);
  try {
    db_->createFunction("POWER", 2, true, nullptr, &Power);
  } catch (const SQLite::Exception&) {
    // The query below tells whether the function is usable.
  }
  try {
    utils::ExecWhileBusy(*db_, kCreateTable, std::chrono::milliseconds(kStoreBusyTimeoutMs));
    db_->exec("SELECT POWER(2, 2)");
    utils::ExecWhileBusy(*db_, "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;",
                         std::chrono::milliseconds(kStoreBusyTimeoutMs));
    // Companions that an earlier connection of another owner left behind get the user's too.
    for (const char* companion : kCompanions) platform::fs::GiveSoleFileToDesktopUser(path + companion);
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::CreateTableIfNotExist", "db query error:", e.what());
    return BrokenFile(e.getErrorCode(), path) ? OpenResult::kBroken : OpenResult::kFailed;
  }
  try {
    // The schema check: a table of that name with other columns is not ours.
    SQLite::Statement check(*db_, kSchemaCheck);
    return OpenResult::kOpen;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::CreateTableIfNotExist", "db schema check failed:", e.what());
    return OpenResult::kBroken;
  }
}

bool RequestStorage::UpdateRequestState(const std::filesystem::path& lock_path) {
  if (!lock_.Open(lock_path)) {
    LogError("RequestStorage::UpdateRequestState", "cannot open the store's lock file: ", lock_path.string());
    return false;
  }
  platform::fs::GiveSoleFileToDesktopUser(lock_path);
  if (lock_.TryFirst()) {
    try {
      db_->exec("UPDATE tolvex_events SET running = 0 WHERE running = 1");
      LogStream(kReportLogError, "RequestStorage::UpdateRequestState") << "update db state........";
    } catch (const SQLite::Exception& e) {
      LogError("RequestStorage::UpdateRequestState", "db query error:", e.what());
      return false;
    }
  }
  return lock_.Share();
}

bool RequestStorage::RecordRequest(const std::shared_ptr<TolvexRequest>& request, bool running, int64_t* id) {
  try {
    SQLite::Statement insert(*db_,
                             "INSERT INTO tolvex_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const std::string content = ContentJson(request->params);
    insert.bind(1, request->event_code);
    insert.bind(2, static_cast<int32_t>(request->priority));
    insert.bind(3, static_cast<int64_t>(request->report_count));
    insert.bind(4, request->event_time);
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? kRowHeld : kRowWaiting);
    insert.exec();
    *id = db_->getLastInsertRowid();
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::RecordRequest", "db query error:", e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t id) {
  try {
    SQLite::Statement remove(*db_, "DELETE FROM tolvex_events WHERE id=?");
    remove.bind(1, id);
    return remove.exec() == 1;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::DeleteRequest", "db query error:", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const std::shared_ptr<TolvexRequest>& request) {
  return Update("RequestStorage::UpdateRequest", request, false);
}

bool RequestStorage::UpdateFailedRequest(const std::shared_ptr<TolvexRequest>& request) {
  return Update("RequestStorage::UpdateFailedRequest", request, true);
}

bool RequestStorage::Update(const char* function, const std::shared_ptr<TolvexRequest>& request, bool give_back) {
  try {
    SQLite::Statement update(*db_, give_back ? "UPDATE tolvex_events SET event_content = ?, report_count = ?, "
                                               "last_upload_failed_time = ?, running = ? WHERE id=?"
                                             : "UPDATE tolvex_events SET event_content = ?, report_count = ?, "
                                               "last_upload_failed_time = ? WHERE id=?");
    const std::string content = ContentJson(request->params);
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<int64_t>(request->report_count));
    update.bind(3, static_cast<int64_t>(clock_()));
    if (give_back) update.bind(4, kRowWaiting);
    update.bind(give_back ? 5 : 4, request->id);
    update.exec();
    return true;
  } catch (const SQLite::Exception& e) {
    LogError(function, "db query error:", e.what());
    return false;
  }
}

void RequestStorage::SetAside(int64_t id) {
  LogStream(kReportLogError, "RequestStorage::LoadPendingRequests")
      << "LoadPendingRequests json parse error, row set aside: id=" << static_cast<uint64_t>(id);
  SQLite::Statement mark(*db_, "UPDATE tolvex_events SET running=? WHERE id=?");
  mark.bind(1, kRowSetAside);
  mark.bind(2, id);
  mark.exec();
}

std::vector<std::shared_ptr<TolvexRequest>> RequestStorage::LoadPendingRequests() {
  std::vector<std::shared_ptr<TolvexRequest>> loaded;
  try {
    // IMMEDIATE: the marks need the write lock, and taking it up front lets the busy time-out
    // apply instead of failing on a snapshot another writer has moved past.
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement query(*db_, kLoadPending);
    query.bind(1, static_cast<int64_t>(clock_()));
    while (query.executeStep()) {
      const int64_t id = query.getColumn(0).getInt64();
      auto params = ParseContent(query.getColumn(5).getString());
      if (!params) {
        SetAside(id);
        continue;
      }
      auto request = std::make_shared<TolvexRequest>(query.getColumn(1).getString(), std::move(*params));
      request->id = id;
      request->priority = static_cast<RequestPriority>(query.getColumn(2).getInt64());
      request->report_count = static_cast<uint32_t>(query.getColumn(3).getInt64());
      request->event_time = query.getColumn(4).getInt64();
      loaded.push_back(std::move(request));

      SQLite::Statement mark(*db_, "UPDATE tolvex_events SET running=? WHERE id=?");
      mark.bind(1, kRowHeld);
      mark.bind(2, id);
      mark.exec();
    }
    transaction.commit();
  } catch (const SQLite::Exception& e) {
    // Rolled back: no row is marked, so none may be handed out either.
    LogError("RequestStorage::LoadPendingRequests", "LoadPendingRequests db error:", e.what());
    loaded.clear();
  }
  return loaded;
}

}  // namespace Tolvex
