#include "platform/registry/sqlite_backend.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/registry/key_path.h"

namespace platform::registry {
namespace {

// How long a statement waits for another process's lock before it fails.
constexpr int kBusyTimeoutMs = 5000;

// The root key's row; every other key has a parent.
constexpr int64_t kRootId = 1;

constexpr const char* kSchema = R"sql(
  CREATE TABLE keys(
    id INTEGER PRIMARY KEY,
    parent INTEGER REFERENCES keys(id),
    name TEXT NOT NULL,
    folded TEXT NOT NULL);
  CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);
  CREATE TABLE key_values(
    key INTEGER NOT NULL REFERENCES keys(id),
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, folded));
  INSERT INTO keys(id, parent, name, folded) VALUES(1, NULL, '', '');
)sql";

Status FromErrno(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return Status::kAccessDenied;
  if (error == ENOSPC || error == EDQUOT) return Status::kDiskFull;
  return Status::kError;
}

Status FromSqlite(const SQLite::Exception& e, sqlite3* handle) {
  switch (e.getErrorCode() & 0xFF) {  // the primary code of an extended one
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Status::kAccessDenied;
    case SQLITE_NOTADB:
      return Status::kNotAHive;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::kLocked;
    case SQLITE_FULL:
      return Status::kDiskFull;
    case SQLITE_CANTOPEN:
      return handle != nullptr ? FromErrno(sqlite3_system_errno(handle)) : Status::kError;
    default:
      return Status::kError;
  }
}

// Why the file at `path` may not be part of a hive that only `owners` may have written; empty
// when it may be, or does not exist. Only a regular file is opened: a link could lead anywhere,
// and opening a FIFO would block.
std::string DistrustReason(const std::string& path, const std::vector<uid_t>& owners, int& error) {
  struct stat st {};
  error = 0;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    error = errno;
    return std::string("cannot be examined: ") + std::strerror(error);
  }
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (std::find(owners.begin(), owners.end(), st.st_uid) == owners.end()) {
    return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("writable by other users (mode ") + mode + ")";
  }
  return {};
}

// Creates the missing folders of `dir` with mode 0755 whatever the umask: other users read the
// machine hive.
Status CreateMachineDirectories(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const std::filesystem::path& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0755) == 0) {
      if (::chmod(current.c_str(), 0755) != 0) return FromErrno(errno);
    } else if (errno != EEXIST) {
      return FromErrno(errno);
    }
  }
  return Status::kOk;
}

// Sets up an empty hive in the new, empty file at `path`: WAL journal, tables and the root key.
void WriteEmptyHive(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW, kBusyTimeoutMs);
  db.exec("PRAGMA journal_mode=WAL");
  SQLite::Transaction transaction(db);
  db.exec(kSchema);
  transaction.commit();
}

bool HasSchema(SQLite::Database& db) {
  SQLite::Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'key_values'");
  return query.executeStep() && query.getColumn(0).getInt() == 1;
}

// Key lookups walk down from the root key one name at a time, in one statement, so that a read
// is one snapshot. Up to this depth the walk is a join of the keys table, which SQLite resolves
// with one index lookup per name (it joins at most 64 tables); deeper paths take the recursive
// form, whose parameter is the folded path with its names joined by a backslash.
constexpr size_t kMaxJoinDepth = 32;

constexpr const char* kWalk = R"sql(
  WITH RECURSIVE walk(id, rest) AS (
    SELECT 1, ?1
    UNION ALL
    SELECT keys.id, substr(walk.rest, instr(walk.rest || '\', '\') + 1)
      FROM walk JOIN keys
        ON keys.parent = walk.id AND keys.folded = substr(walk.rest, 1, instr(walk.rest || '\', '\') - 1)
      WHERE walk.rest <> '')
)sql";

// "FROM keys k1 JOIN keys k2 ON k2.parent = k1.id ... WHERE k1.parent = 1 AND k1.folded = ?1
// AND k2.folded = ?2 ...": the key of `depth` (at least 1) names is k<depth>.
std::string KeyJoin(size_t depth, const std::string& joined_after = "") {
  std::string from = "FROM keys k1";
  std::string where = " WHERE k1.parent = 1 AND k1.folded = ?1";
  for (size_t i = 2; i <= depth; ++i) {
    const std::string k = "k" + std::to_string(i);
    from += " JOIN keys " + k + " ON " + k + ".parent = k" + std::to_string(i - 1) + ".id";
    where += " AND " + k + ".folded = ?" + std::to_string(i);
  }
  return from + joined_after + where;
}

std::string KeySql(size_t depth) {
  if (depth > kMaxJoinDepth) return std::string(kWalk) + "SELECT id FROM walk WHERE rest = ''";
  return "SELECT k" + std::to_string(depth) + ".id " + KeyJoin(depth);
}

// Parameters: the key's names (or its joined path), then the folded value name.
std::string ValueSql(size_t depth) {
  if (depth == 0) return "SELECT type, data FROM key_values WHERE key = 1 AND folded = ?1";
  if (depth > kMaxJoinDepth) {
    return std::string(kWalk) +
           "SELECT type, data FROM key_values WHERE key = (SELECT id FROM walk WHERE rest = '') AND folded = ?2";
  }
  const std::string last = "k" + std::to_string(depth);
  return "SELECT v.type, v.data " + KeyJoin(depth, " JOIN key_values v ON v.key = " + last + ".id") +
         " AND v.folded = ?" + std::to_string(depth + 1);
}

// Binds the key's folded names from parameter 1 on; the number of the next parameter.
int BindKey(SQLite::Statement& statement, const std::vector<std::string>& folded) {
  if (folded.size() > kMaxJoinDepth) {
    std::string path;
    for (const std::string& name : folded) {
      if (!path.empty()) path.push_back('\\');
      path += name;
    }
    statement.bind(1, path);
    return 2;
  }
  int index = 1;
  for (const std::string& name : folded) statement.bind(index++, name);
  return index;
}

// The folded names of a valid key path.
std::optional<std::vector<std::string>> FoldedNames(std::string_view path) {
  std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (names) {
    for (std::string& name : *names) name = FoldName(name);
  }
  return names;
}

// Resets a kept statement when its use ends, whatever way: a statement left stepping would hold
// its read snapshot open, and later reads would not see newer commits.
class Finished {
 public:
  explicit Finished(SQLite::Statement& statement) : statement_(statement) {}
  ~Finished() { statement_.tryReset(); }
  Finished(const Finished&) = delete;
  Finished& operator=(const Finished&) = delete;

 private:
  SQLite::Statement& statement_;
};

void BindBytes(SQLite::Statement& statement, int index, const std::vector<uint8_t>& data) {
  // An empty value is a zero-length blob, not NULL, so it needs a pointer of its own.
  static const uint8_t kNoBytes = 0;
  statement.bind(index, data.empty() ? &kNoBytes : data.data(), static_cast<int>(data.size()));
}

RawValue ReadValue(SQLite::Statement& row, int type_column) {
  RawValue value;
  value.type = static_cast<uint32_t>(row.getColumn(type_column).getInt64());
  const SQLite::Column data = row.getColumn(type_column + 1);
  const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
  value.data.assign(bytes, bytes + data.getBytes());
  return value;
}

}  // namespace

SqliteBackend::SqliteBackend(std::filesystem::path file, Scope scope)
    : file_(std::move(file)), scope_(scope) {}

SqliteBackend::~SqliteBackend() = default;

Status SqliteBackend::CreateHiveFile() {
  const std::filesystem::path dir = file_.parent_path();
  if (scope_ == Scope::kMachine) {
    if (Status status = CreateMachineDirectories(dir); status != Status::kOk) return status;
  } else if (!platform::fs::CreateUserDirectories(dir)) {
    return Status::kError;
  }

  // The hive is set up under a temporary name and then linked into place, so no process ever
  // opens a file that is not yet a complete hive. When another process links its own first,
  // that one is used.
  std::string temp = (dir / (file_.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  const bool mode_set = ::fchmod(fd, scope_ == Scope::kMachine ? 0644 : 0600) == 0;
  const int error = errno;
  // A user hive left to root would lock the user out of it.
  const bool given = scope_ != Scope::kUser || platform::fs::GiveToDesktopUser(fd);
  ::close(fd);

  Status status = mode_set ? Status::kOk : FromErrno(error);
  if (status == Status::kOk && !given) status = Status::kError;
  if (status == Status::kOk) {
    try {
      WriteEmptyHive(temp);
    } catch (const SQLite::Exception&) {
      status = Status::kError;
    }
  }
  if (status == Status::kOk && ::link(temp.c_str(), file_.c_str()) != 0 && errno != EEXIST) {
    status = FromErrno(errno);
  }
  ::unlink(temp.c_str());
  return status;
}

Status SqliteBackend::Connect(Need need) {
  if (db_) return (need == Need::kRead || writable_) ? Status::kOk : Status::kAccessDenied;

  struct stat st {};
  if (::lstat(file_.c_str(), &st) != 0) {
    if (errno != ENOENT) return FromErrno(errno);
    if (need != Need::kCreate) return Status::kOk;
    if (Status status = CreateHiveFile(); status != Status::kOk) return status;
  }
  if (Status status = CheckTrusted(); status != Status::kOk) return status;
  const bool writable = ::access(file_.c_str(), W_OK) == 0;
  if (!writable && need != Need::kRead) return Status::kAccessDenied;
  if (::access(file_.c_str(), R_OK) != 0) return FromErrno(errno);

  // NOMUTEX: mutex_ already lets one thread at a time use the connection.
  const int mode =
      (writable ? SQLite::OPEN_READWRITE : SQLite::OPEN_READONLY) | SQLite::OPEN_NOFOLLOW | SQLite::OPEN_NOMUTEX;
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(file_.string(), mode, kBusyTimeoutMs);
    if (!HasSchema(*db)) return Status::kNotAHive;  // an SQLite file, but not a hive
  } catch (const SQLite::Exception& e) {
    return FromSqlite(e, db ? db->getHandle() : nullptr);
  }
  if (writable) {
    // Keep the WAL and shared-memory files when the last connection closes: a user who may not
    // write the folder can then still open the hive read-only.
    int persist = 1;
    sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  db_ = std::move(db);
  writable_ = writable;
  return Status::kOk;
}

Status SqliteBackend::CheckTrusted() {
  // Root and this process's user may have written any hive; a user hive also its user.
  std::vector<uid_t> owners = {0, ::geteuid()};
  if (scope_ == Scope::kUser) owners.push_back(platform::fs::GetDesktopUser().uid);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = file_.string() + suffix;
    int error = 0;
    const std::string reason = DistrustReason(path, owners, error);
    if (reason.empty()) continue;
    const std::string refusal = path + ": " + reason;
    if (refusal != refusal_) {
      std::fprintf(stderr, "registry: hive file refused: %s\n", refusal.c_str());
      refusal_ = refusal;
    }
    return error != 0 ? FromErrno(error) : Status::kAccessDenied;
  }
  refusal_.clear();
  return Status::kOk;
}

template <typename Op>
Status SqliteBackend::Run(Need need, Op op) {
  std::lock_guard lock(mutex_);
  try {
    if (Status status = Connect(need); status != Status::kOk) return status;
    return op(db_.get());
  } catch (const SQLite::Exception& e) {
    return FromSqlite(e, db_ ? db_->getHandle() : nullptr);
  }
}

SQLite::Statement& SqliteBackend::Prepared(Query query, size_t depth) {
  // Every path deeper than the joins reach shares the one recursive statement.
  depth = std::min(depth, kMaxJoinDepth + 1);
  std::unique_ptr<SQLite::Statement>& statement = statements_[{query, depth}];
  if (!statement) {
    std::string sql;
    switch (query) {
      case Query::kFindKey: sql = KeySql(depth); break;
      case Query::kFindValue: sql = ValueSql(depth); break;
      case Query::kFindChild: sql = "SELECT id FROM keys WHERE parent = ? AND folded = ?"; break;
      case Query::kInsertKey: sql = "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)"; break;
      case Query::kSetValue:
        // A value written again keeps its place in the listing and its first spelling.
        sql = "INSERT INTO key_values(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
        break;
    }
    statement = std::make_unique<SQLite::Statement>(*db_, sql);
  }
  return *statement;
}

std::optional<int64_t> SqliteBackend::FindKey(const std::vector<std::string>& folded) {
  if (folded.empty()) return kRootId;
  if (!db_) return std::nullopt;
  SQLite::Statement& query = Prepared(Query::kFindKey, folded.size());
  const Finished finished(query);
  BindKey(query, folded);
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getInt64();
}

Status SqliteBackend::OpenKey(std::string_view path, bool for_write) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  return Run(for_write ? Need::kWrite : Need::kRead,
             [&](SQLite::Database*) { return FindKey(*folded) ? Status::kOk : Status::kNotFound; });
}

Status SqliteBackend::CreateKey(std::string_view path) {
  const std::optional<std::vector<std::string>> names = SplitKeyPath(path);
  if (!names) return Status::kError;
  return Run(Need::kCreate, [&](SQLite::Database* db) {
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement& find = Prepared(Query::kFindChild);
    const Finished find_finished(find);
    SQLite::Statement& insert = Prepared(Query::kInsertKey);
    const Finished insert_finished(insert);
    int64_t id = kRootId;
    for (const std::string& name : *names) {
      const std::string folded = FoldName(name);
      find.reset();
      find.bind(1, id);
      find.bind(2, folded);
      if (find.executeStep()) {
        id = find.getColumn(0).getInt64();
        continue;
      }
      insert.reset();
      insert.bind(1, id);
      insert.bind(2, name);
      insert.bind(3, folded);
      insert.exec();
      id = db->getLastInsertRowid();
    }
    transaction.commit();
    return Status::kOk;
  });
}

Status SqliteBackend::DeleteKey(std::string_view path) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  // A hive's root key cannot be deleted.
  if (folded->empty()) return Status::kAccessDenied;
  return Run(Need::kWrite, [&](SQLite::Database* db) {
    if (db == nullptr) return Status::kNotFound;
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> id = FindKey(*folded);
    if (!id) return Status::kNotFound;
    SQLite::Statement children(*db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    children.bind(1, *id);
    if (children.executeStep()) return Status::kHasSubkeys;
    SQLite::Statement delete_values(*db, "DELETE FROM key_values WHERE key = ?");
    delete_values.bind(1, *id);
    delete_values.exec();
    SQLite::Statement delete_key(*db, "DELETE FROM keys WHERE id = ?");
    delete_key.bind(1, *id);
    delete_key.exec();
    transaction.commit();
    return Status::kOk;
  });
}

Status SqliteBackend::EnumSubkey(std::string_view path, size_t index, std::string& name) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  return Run(Need::kRead, [&](SQLite::Database* db) {
    std::optional<int64_t> id = FindKey(*folded);
    if (!id || db == nullptr) return Status::kNotFound;
    if (index > static_cast<size_t>(std::numeric_limits<int64_t>::max())) return Status::kNotFound;
    SQLite::Statement query(*db, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
    query.bind(1, *id);
    query.bind(2, static_cast<int64_t>(index));
    if (!query.executeStep()) return Status::kNotFound;
    name = query.getColumn(0).getString();
    return Status::kOk;
  });
}

Status SqliteBackend::ListValues(std::string_view path, std::vector<NamedValue>& values) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  return Run(Need::kRead, [&](SQLite::Database* db) {
    std::optional<int64_t> id = FindKey(*folded);
    if (!id) return Status::kNotFound;
    values.clear();
    if (db == nullptr) return Status::kOk;
    SQLite::Statement query(*db, "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY rowid");
    query.bind(1, *id);
    while (query.executeStep()) {
      values.push_back(NamedValue{query.getColumn(0).getString(), ReadValue(query, 1)});
    }
    return Status::kOk;
  });
}

Status SqliteBackend::QueryValue(std::string_view path, std::string_view name, RawValue& value) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  return Run(Need::kRead, [&](SQLite::Database* db) {
    if (db == nullptr) return Status::kNotFound;
    // The key and its value in one statement: a read is one snapshot, taken afresh each time.
    SQLite::Statement& query = Prepared(Query::kFindValue, folded->size());
    const Finished finished(query);
    query.bind(BindKey(query, *folded), FoldName(name));
    if (!query.executeStep()) return Status::kNotFound;
    value = ReadValue(query, 0);
    return Status::kOk;
  });
}

Status SqliteBackend::SetValue(std::string_view path, std::string_view name, const RawValue& value) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  if (value.data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return Status::kError;
  return Run(Need::kCreate, [&](SQLite::Database* db) {
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> id = FindKey(*folded);
    if (!id) return Status::kNotFound;
    SQLite::Statement& upsert = Prepared(Query::kSetValue);
    const Finished finished(upsert);
    upsert.bind(1, *id);
    upsert.bind(2, std::string(name));
    upsert.bind(3, FoldName(name));
    upsert.bind(4, static_cast<int64_t>(value.type));
    BindBytes(upsert, 5, value.data);
    upsert.exec();
    transaction.commit();
    return Status::kOk;
  });
}

Status SqliteBackend::DeleteValue(std::string_view path, std::string_view name) {
  const std::optional<std::vector<std::string>> folded = FoldedNames(path);
  if (!folded) return Status::kError;
  return Run(Need::kWrite, [&](SQLite::Database* db) {
    if (db == nullptr) return Status::kNotFound;
    SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> id = FindKey(*folded);
    if (!id) return Status::kNotFound;
    SQLite::Statement erase(*db, "DELETE FROM key_values WHERE key = ? AND folded = ?");
    erase.bind(1, *id);
    erase.bind(2, FoldName(name));
    if (erase.exec() == 0) return Status::kNotFound;
    transaction.commit();
    return Status::kOk;
  });
}

}  // namespace platform::registry
