/*
 * Stores and fetches rows of the configs table over the connection that the SqliteDatabase base
 * supplies. When a row asks for it, json_data is enciphered under the reporting device id. Put,
 * Get and Delete each build a prepared statement, bind their values and turn every exception into
 * false or no row. Get passes the row it steps onto to the virtual ReadRow, which decodes the
 * columns by position.
 */
#include "src/impl/config_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>

#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/xxtea.h"

namespace config_table {

bool ConfigTable::Put(const ConfigRow& row) {
  SQLite::Database* db = connection();
  if (db == nullptr) return false;
  try {
    SQLite::Statement statement(*db, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    statement.bind(1, row.key);
    statement.bind(2, row.value);
    statement.bind(3, row.encrypt ? 1 : 0);
    if (row.encrypt) {
      // Put enciphers and ReadRow deciphers with the same device id as key, so both sides must see
      // the same id.
      statement.bind(4, utils::XxteaEncryptToBase64(TolvexClient::TolvexDeviceId(), row.json_data));
    } else {
      statement.bind(4, row.json_data);
    }
    statement.exec();
    return true;
  } catch (const std::exception&) {
    // Any SQLite error, such as a missing table or a locked database, becomes false.
    return false;
  }
}

std::optional<ConfigRow> ConfigTable::Get(std::string_view key) {
  SQLite::Database* db = connection();
  if (db == nullptr || key.empty()) return std::nullopt;
  try {
    SQLite::Statement statement(*db, "SELECT * FROM configs where key=?");
    statement.bind(1, std::string(key));
    // A key with no row gives no row, the same result as an error.
    if (!statement.executeStep()) return std::nullopt;
    return ReadRow(statement);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ConfigTable::Delete(std::string_view key) {
  SQLite::Database* db = connection();
  if (db == nullptr || key.empty()) return;
  try {
    SQLite::Statement statement(*db, "DELETE FROM configs where key=?");
    statement.bind(1, std::string(key));
    statement.executeStep();
  } catch (const std::exception&) {
    // Nothing deleted; the row stays until a later delete or replace.
  }
}

ConfigRow ConfigTable::ReadRow(SQLite::Statement& statement) {
  ConfigRow row;
  // Columns are read by index from SELECT *, where the id is column 0; changing the table's column
  // order in kCreateStatement would shift these indexes.
  row.key = statement.getColumn(1).getString();
  row.value = statement.getColumn(2).getString();
  row.encrypt = statement.getColumn(3).getInt() != 0;
  row.json_data = statement.getColumn(4).getString();
  // A text that cannot be deciphered reads as empty.
  if (row.encrypt) row.json_data = utils::XxteaDecryptFromBase64(TolvexClient::TolvexDeviceId(), row.json_data);
  return row;
}

}  // namespace config_table
