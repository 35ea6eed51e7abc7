#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tolvex_sdk/src/report/storage_lock.h"
#include "tolvex_sdk/src/report/tolvex_config.h"

namespace SQLite {
class Database;
}

// The request store: every report request stays in a SQLite database until the reporting
// service has accepted it, so that it survives failed sends and the end of the process, and is
// tried again later with a growing delay. Used by the transport manager's worker thread only.
// Every database error is caught inside the operation, logged to the SDK log, and turned into a
// false or empty result.
namespace Tolvex {

class TolvexRequest;

// Values of the "running" column.
inline constexpr int kRowWaiting = 0;   // waits in the store for a process to load it
inline constexpr int kRowHeld = 1;      // a live process holds the request in memory
inline constexpr int kRowSetAside = 2;  // cannot be made into a request; kept, never loaded

// How long an operation waits for a lock held by another connection before it fails.
inline constexpr int kStoreBusyTimeoutMs = 5000;

class RequestStorage {
 public:
  // Now in whole seconds since 1970-01-01 UTC, taken as an unsigned 32-bit number.
  using Clock = std::function<uint32_t()>;
  static uint32_t SystemSeconds();

  explicit RequestStorage(Clock clock = &SystemSeconds);
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // Opens (creates) the database of DbPath and its table; the first store of its database among
  // running processes resets every "running" row to waiting. False when the store is unusable.
  // The database and its lock file must be regular files (nothing else is opened). A database
  // that is not one, or fails the schema check, is renamed to "<name>.broken-<time>" (with its
  // journal files) and made anew, once per process.
  bool Init(const std::string& folder, const TolvexConfig& config);

  // Inserts the request as a new row; on success *id is the new row's id.
  bool RecordRequest(const std::shared_ptr<TolvexRequest>& request, bool running, int64_t* id);
  // True when exactly one row was deleted.
  bool DeleteRequest(int64_t id);
  // Stores the parameters, the report count and now as the failure time (also when no row has
  // the id); the row stays held.
  bool UpdateRequest(const std::shared_ptr<TolvexRequest>& request);
  // The same, and the row goes back to waiting.
  bool UpdateFailedRequest(const std::shared_ptr<TolvexRequest>& request);
  // At most 10 waiting rows that the retry rule lets go, higher priority first, then older
  // (lower id), then more attempts; each is marked held, in one transaction. A row whose content
  // is not a JSON object of strings is logged and set aside. Empty when the database fails (then
  // nothing is marked).
  //
  // Retry rule: a row with fewer than 10 attempts goes at once; from 10 on only when more than
  // (report_count - 2)^2 seconds have passed since its last failure.
  std::vector<std::shared_ptr<TolvexRequest>> LoadPendingRequests();

  // <DefaultDbDir(folder)>/vq_<app key>_0e.db (the bare file name when that folder is empty).
  static std::string DbPath(const std::string& folder, const TolvexConfig& config);
  // `folder` when it is not empty; else <AppData>/Corvane/tolvex, created when missing, or the
  // empty text when it cannot be created.
  static std::string DefaultDbDir(const std::string& folder);

 private:
  enum class OpenResult { kOpen, kBroken, kFailed };
  // Opens the database, creates its table and checks its schema; kBroken when the file itself is
  // unusable.
  OpenResult Open(const std::string& path);
  // Takes the store's lock (a file beside the database named after the app key).
  bool UpdateRequestState(const std::filesystem::path& lock_path);
  bool Update(const char* function, const std::shared_ptr<TolvexRequest>& request, bool give_back);
  void SetAside(int64_t id);

  Clock clock_;
  std::shared_ptr<SQLite::Database> db_;
  StorageLock lock_;
};

}  // namespace Tolvex
