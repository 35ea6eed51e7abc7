#include "src/impl/sqlite_database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <exception>

#include "platform/fs/locations.h"
#include "utils/logger.h"
#include "utils/sqlite_busy.h"

SqliteDatabase::SqliteDatabase() = default;
SqliteDatabase::~SqliteDatabase() = default;
SqliteDatabase::SqliteDatabase(const SqliteDatabase&) = default;
SqliteDatabase& SqliteDatabase::operator=(const SqliteDatabase&) = default;
SqliteDatabase::SqliteDatabase(SqliteDatabase&&) noexcept = default;
SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&&) noexcept = default;

void SqliteDatabase::Open(const std::filesystem::path& file, const std::string& create_statement) {
  db_.reset();
  // A folder that cannot be made shows as a failed open below.
  platform::fs::CreateUserDirectories(file.parent_path());
  try {
    // NOFOLLOW: the folder lies in the user's home, where a link planted under the database's
    // name could point the installer's writes at any file.
    auto db = std::make_shared<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, kBusyTimeoutMs);
    // Given away before the first write: SQLite running as root gives the journal and the WAL
    // and shared-memory files the owner of the database file.
    platform::fs::GiveSoleFileToDesktopUser(file);
    utils::ExecWhileBusy(*db, create_statement, std::chrono::milliseconds(kBusyTimeoutMs));
    utils::ExecWhileBusy(*db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;",
                         std::chrono::milliseconds(kBusyTimeoutMs));
    // Companions left by an earlier connection of another owner get the database's owner too.
    for (const char* companion : {"-wal", "-shm"}) platform::fs::GiveSoleFileToDesktopUser(file.string() + companion);
    db_ = std::move(db);
  } catch (const std::exception& error) {
    Log("open {} failed: {}", file.string(), error.what());
    db_.reset();
  }
}
