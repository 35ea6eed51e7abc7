#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace SQLite {
class Database;
class Statement;
}

namespace platform::registry {

// A hive kept in one SQLite database file (WAL journal), shared safely by the threads of this
// process and by other processes. The file is opened on first use: while it is missing the hive
// holds only its empty root key, and the first write creates it. The connection and its prepared
// statements are kept for the backend's life; every read is one statement of its own, so it sees
// the last commit of any process. A file this process may not
// write is opened read-only and every write to it gives kAccessDenied.
// A hive file that another user could have planted or changed is refused with kAccessDenied,
// left untouched, and the reason written to the standard error stream: the file and its -wal
// and -shm files must be regular files (no links), owned by root, by this process's user or
// (user hive) by the desktop user, and writable by their owner alone.
class SqliteBackend : public Backend {
 public:
  // Who may write the hive file that a first write creates.
  enum class Scope {
    kMachine,  // folders 0755, file 0644: everyone reads, only the owner (root) writes
    kUser,     // folders and file (0600) given to the desktop user
  };

  SqliteBackend(std::filesystem::path file, Scope scope);
  ~SqliteBackend() override;

  Status OpenKey(std::string_view path, bool for_write) override;
  Status CreateKey(std::string_view path) override;
  Status DeleteKey(std::string_view path) override;
  Status EnumSubkey(std::string_view path, size_t index, std::string& name) override;
  Status ListValues(std::string_view path, std::vector<NamedValue>& values) override;
  Status QueryValue(std::string_view path, std::string_view name, RawValue& value) override;
  Status SetValue(std::string_view path, std::string_view name, const RawValue& value) override;
  Status DeleteValue(std::string_view path, std::string_view name) override;

 private:
  enum class Need {
    kRead,    // a missing file reads as an empty hive
    kWrite,   // a missing file has nothing to change
    kCreate,  // a missing file is created
  };

  // Calls `op` with the connection, or with null while the file is missing and `need` does not
  // create it; maps SQLite's errors to a Status.
  template <typename Op>
  Status Run(Need need, Op op);
  Status Connect(Need need);
  // The statements kept with the connection; the key lookups have one for each depth of path.
  enum class Query { kFindKey, kFindValue, kFindChild, kInsertKey, kSetValue };
  // The connection's statement, prepared on first use.
  SQLite::Statement& Prepared(Query query, size_t depth = 0);
  // The id of the key with the folded names, in one statement; with no database (missing file)
  // only the root key exists.
  std::optional<int64_t> FindKey(const std::vector<std::string>& folded);
  Status CreateHiveFile();
  // kOk when the existing hive file and its companions may be used; otherwise reports why.
  Status CheckTrusted();

  const std::filesystem::path file_;
  const Scope scope_;
  std::mutex mutex_;  // guards the connection, which one thread uses at a time
  std::unique_ptr<SQLite::Database> db_;
  // Declared after db_: finalised before the connection closes.
  std::map<std::pair<Query, size_t>, std::unique_ptr<SQLite::Statement>> statements_;
  bool writable_ = false;
  std::string refusal_;  // the last refusal reported, so that each is reported once
};

}  // namespace platform::registry
