/*
 * Retries one statement while SQLite reports SQLITE_BUSY, pausing 10 ms between tries, until a
 * deadline on the steady clock.
 */
#include "utils/sqlite_busy.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <thread>

namespace utils {

void ExecWhileBusy(SQLite::Database& db, const std::string& statement, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    try {
      db.exec(statement);
      return;
    } catch (const SQLite::Exception& error) {
      // Any other error, or still busy once the deadline has passed, leaves with the original
      // exception.
      if (error.getErrorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace utils
