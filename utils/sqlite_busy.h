#pragma once

#include <chrono>
#include <string>

namespace SQLite {
class Database;
}

namespace utils {

// Runs a set-up statement on `db`, trying again while another connection holds the database, for
// up to `bound`. SQLite answers some lock conflicts at once, without its busy handler: switching
// a new file to WAL while other first openers hold it, for one. Throws SQLite::Exception as
// Database::exec does when the statement fails otherwise or `bound` passes.
void ExecWhileBusy(SQLite::Database& db, const std::string& statement, std::chrono::milliseconds bound);

}  // namespace utils
