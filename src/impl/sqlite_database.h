#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

// One connection to an SQLite database file of the installed client, or none when the file
// could not be opened: every operation on a closed database then reports failure without
// trying. Operations never throw and never log. A connection belongs to one thread at a time.
class SqliteDatabase {
 public:
  // How long a statement waits for another connection's lock before it fails: status records
  // come from two threads of the installer at once, and other programs use the files too.
  static constexpr int kBusyTimeoutMs = 5000;

  SqliteDatabase();
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&);
  SqliteDatabase& operator=(const SqliteDatabase&);
  SqliteDatabase(SqliteDatabase&&) noexcept;
  SqliteDatabase& operator=(SqliteDatabase&&) noexcept;

  // Opens `file` (creating it and its folder when missing), runs `create_statement`, and puts it
  // into write-ahead-log mode with every commit synced. A link at `file` is not followed. The
  // folder, the file and its "-wal" and "-shm" files are given to the desktop user, whose store
  // client opens them too. On any failure the connection stays empty.
  void Open(const std::filesystem::path& file, const std::string& create_statement);

  bool IsOpen() const { return db_ != nullptr; }
  // The connection; null when closed.
  SQLite::Database* connection() const { return db_.get(); }

 private:
  std::shared_ptr<SQLite::Database> db_;
};
