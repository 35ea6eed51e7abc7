#pragma once

#include <string_view>

#include "src/impl/sqlite_database.h"

// The install-status database "install_states.db" in the client's database folder: one row per
// package name holding the latest status record, for programs outside the installer.

inline constexpr char kInstallStatesCreateStatement[] =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

// A new connection to the database (closed when it cannot be opened). Each status record gets
// its own, so the threads that publish records share nothing.
SqliteDatabase OpenInstallStatesDb();

// Stores `install_state` (a record's compact JSON) as the row of `package_name`, replacing the
// row that was there. False when the database is closed or the write failed.
bool SaveInstallState(const SqliteDatabase& db, std::string_view package_name, std::string_view install_state);
