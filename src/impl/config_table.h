#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/impl/sqlite_database.h"

namespace SQLite {
class Statement;
}

namespace config_table {

// The table of the configuration database.
inline constexpr char kCreateStatement[] =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value "
    "TEXT,encrypt int,json_data TEXT)";

// One row of `configs` without its id.
struct ConfigRow {
  std::string key;
  std::string value;
  bool encrypt = false;
  // With `encrypt`, kept enciphered under the reporting device id (XXTEA and Base64); given
  // and returned in the clear.
  std::string json_data;

  bool operator==(const ConfigRow&) const = default;
};

// The general key-value table `configs`, one row per key. No lock of its own: one thread uses
// a table at a time. Failures give false or no row; nothing throws or logs.
class ConfigTable : public SqliteDatabase {
 public:
  virtual ~ConfigTable() = default;

  // Writes the row, replacing the row of the same key (which then gets a new id).
  bool Put(const ConfigRow& row);
  // The row of `key`; none for an empty key.
  std::optional<ConfigRow> Get(std::string_view key);
  // Deletes the row of `key`; an empty key deletes nothing.
  void Delete(std::string_view key);

  // The row the statement (of "SELECT * FROM configs where key=?") stands on.
  virtual ConfigRow ReadRow(SQLite::Statement& statement);
};

}  // namespace config_table
