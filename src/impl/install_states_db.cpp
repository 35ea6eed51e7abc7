/*
 * Opens the install-status database in the client's database folder and writes one state row per
 * package name, reporting failure as false rather than by exception.
 */
#include "src/impl/install_states_db.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <filesystem>
#include <string>

#include "utils/client_paths.h"
#include "utils/text.h"

SqliteDatabase OpenInstallStatesDb() {
  SqliteDatabase db;
  db.Open(std::filesystem::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) / "install_states.db",
          kInstallStatesCreateStatement);
  return db;
}

bool SaveInstallState(const SqliteDatabase& db, std::string_view package_name, std::string_view install_state) {
  SQLite::Database* connection = db.connection();
  // A database that failed to open has no connection, and nothing is written.
  if (connection == nullptr) return false;
  try {
    // REPLACE overwrites a conflicting row, so repeated saves for one package keep only the latest
    // state; any SQLite error returns false.
    SQLite::Statement statement(*connection, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    statement.bind(1, std::string(package_name));
    statement.bind(2, std::string(install_state));
    statement.exec();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
