// The configuration database on real SQLite files in the client's database folder: its table,
// rows, enciphered values, the cached client-update answer, and how it stays closed when the
// file cannot be used.
#include "src/impl/config_table.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/impl/install_states_db.h"
#include "src/impl/oem_table.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/base64.h"
#include "utils/client_paths.h"
#include "utils/text.h"
#include "utils/xxtea.h"

namespace {

namespace fs = std::filesystem;
using config_table::ConfigRow;
using nlohmann::json;

// The database folder that ClientPaths gives, converted from a wide string to a UTF-8 path.
fs::path DbDir() { return utils::WideToUtf8(ClientPaths::Instance().GetDbDir()); }

// The rows of `configs` as stored: id, key, value, encrypt, json_data.
struct StoredRow {
  // Assigned by AUTOINCREMENT, so a row replaced by key gets a larger id than every older row.
  int64_t id;
  std::string key;
  std::string value;
  // 1 when json_data holds enciphered Base64, 0 when it is clear text.
  int encrypt;
  std::string json_data;
};

// Opens its own read-only connection; ordering by id lists rows in the order of their latest
// write.
std::vector<StoredRow> StoredRows(const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT id,key,value,encrypt,json_data FROM configs ORDER BY id");
  std::vector<StoredRow> rows;
  while (query.executeStep()) {
    rows.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString(), query.getColumn(2).getString(),
                    query.getColumn(3).getInt(), query.getColumn(4).getString()});
  }
  return rows;
}

// The table's create statement as SQLite keeps it: without "IF NOT EXISTS ".
std::string Schema(const fs::path& file, const std::string& table) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT sql FROM sqlite_master WHERE name=?");
  query.bind(1, table);
  // Gives the empty string when sqlite_master has no object of that name.
  return query.executeStep() ? query.getColumn(0).getString() : "";
}

// Equality on the result compares the version, exp_id and the one component: size 77,
// kComponentCloudGame (stored as type 5), name "cloud", an https address, a 32-hex-digit md5 and
// version "4.4".
ClientUpdateInfo Info(const std::string& version, std::optional<std::string> exp_id = std::nullopt) {
  ClientUpdateInfo info;
  info.version = version;
  info.exp_id = std::move(exp_id);
  info.components = {{77, kComponentCloudGame, "cloud", "https://cdn.example/cloud.7z",
                      "0123456789abcdef0123456789abcdef", "4.4"}};
  return info;
}

class ClientEnvironment : public testing::Environment {
 public:
  // Sets the client name that all paths here, including DbDir, are built from.
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }
};
// Registered at static initialization, so ClientPaths is set up before any test runs.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ClientEnvironment);

// Each test starts without a database folder, as on a machine where the client never ran.
class ConfigTableTest : public testing::Test {
 protected:
  // The file path is fixed first; then the folder is removed, so every table opened in a test has
  // to create it again.
  void SetUp() override {
    file_ = DbDir() / "OTable.db";
    fs::remove_all(DbDir());
  }

  fs::path file_;
};

TEST_F(ConfigTableTest, FirstUseMakesFolderFileAndTableAndReopeningKeepsTheRows) {
  // Removes the parent as well, so the first open has to create more than one folder level.
  fs::remove_all(DbDir().parent_path());
  {
    // The table lives in a block, so its connection is closed before the file is inspected.
    oem::OemTable table;
    ASSERT_TRUE(table.IsOpen());
    EXPECT_TRUE(table.Put({"k", "v", false, "j"}));
  }
  EXPECT_TRUE(fs::is_regular_file(file_));
  EXPECT_EQ(Schema(file_, "configs"),
            "CREATE TABLE configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value TEXT,encrypt int,"
            "json_data TEXT)");
  {
    SQLite::Database db(file_.string(), SQLite::OPEN_READONLY);
    // Write-ahead logging is recorded in the file itself, so a fresh read-only connection still
    // reports "wal".
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  }
  oem::OemTable again;
  // A second table object reads back the row the first one wrote, with all four fields intact.
  EXPECT_EQ(again.Get("k"), (ConfigRow{"k", "v", false, "j"}));

  // The install-status database beside it, with its own table.
  const SqliteDatabase states = OpenInstallStatesDb();
  ASSERT_TRUE(states.IsOpen());
  EXPECT_EQ(Schema(DbDir() / "install_states.db", "install_states"),
            "CREATE TABLE install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) unique,"
            "install_state TEXT)");
}

TEST_F(ConfigTableTest, RowsReplaceByKeyAndEmptyKeysRunNothing) {
  oem::OemTable table;
  ASSERT_TRUE(table.Put({"a", "1", false, ""}));
  ASSERT_TRUE(table.Put({"b", "2", false, ""}));
  // Worked example: "a" gets id 1 and "b" id 2; putting "a" again deletes its row and inserts id
  // 3, so by id the order becomes b then a.
  ASSERT_TRUE(table.Put({"a", "3", false, "x"}));
  std::vector<StoredRow> rows = StoredRows(file_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "b");
  EXPECT_EQ(rows[1].key, "a");
  EXPECT_EQ(rows[1].value, "3");
  EXPECT_GT(rows[1].id, rows[0].id) << "the replaced row gets a new id";

  // A row stored under the empty key is neither read nor deleted through it.
  ASSERT_TRUE(table.Put({"", "empty", false, ""}));
  EXPECT_EQ(table.Get(""), std::nullopt);
  table.Delete("");
  EXPECT_EQ(StoredRows(file_).size(), 3u);

  table.Delete("a");
  // Deleting a key that has no row is silent and changes nothing.
  table.Delete("missing");
  EXPECT_EQ(table.Get("a"), std::nullopt);
  EXPECT_EQ(table.Get("b"), (ConfigRow{"b", "2", false, ""}));
  // The two rows left are "b" and the empty-key row.
  EXPECT_EQ(StoredRows(file_).size(), 2u);

  // Texts go in as bound values, whatever they hold; longer than the declared 256 they stay whole.
  const std::string odd = "x'); DROP TABLE configs; --" + std::string(300, 'y');
  ASSERT_TRUE(table.Put({odd, odd, false, odd}));
  EXPECT_EQ(table.Get(odd), (ConfigRow{odd, odd, false, odd}));
}

TEST_F(ConfigTableTest, AnEncipheredRowHoldsBase64AndReadsBackInTheClear) {
  oem::OemTable table;
  const std::string secret = R"({"token":"s3cr3t"})";
  // Only json_data is enciphered; Get returns the value "v" and the clear json_data.
  ASSERT_TRUE(table.Put({"enc", "v", true, secret}));
  const std::vector<StoredRow> rows = StoredRows(file_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].encrypt, 1);
  EXPECT_EQ(rows[0].json_data.find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(utils::Base64Decode(rows[0].json_data).has_value()) << rows[0].json_data;
  // The cipher key is the device id; deciphering with it gives the original text back.
  EXPECT_EQ(utils::XxteaDecryptFromBase64(TolvexClient::TolvexDeviceId(), rows[0].json_data), secret);
  EXPECT_EQ(table.Get("enc"), (ConfigRow{"enc", "v", true, secret}));

  // Enciphered under another key, or damaged: it reads as empty.
  {
    SQLite::Database db(file_.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement update(db, "UPDATE configs SET json_data=? WHERE key='enc'");
    // Replaces the stored text with one enciphered under a different key.
    update.bind(1, utils::XxteaEncryptToBase64("another device id", secret));
    update.exec();
  }
  // Deciphering fails quietly: json_data reads as "" while key, value and the flag stay as they
  // were.
  EXPECT_EQ(table.Get("enc"), (ConfigRow{"enc", "v", true, ""}));
}

TEST_F(ConfigTableTest, TheCachedAnswerLivesPerChannelAndTheLatestSaveWins) {
  oem::OemTable table;
  EXPECT_EQ(table.LoadClientUpdateInfo(2000), std::nullopt);
  // The first save carries exp_id "e1"; the later save for 2000 replaces the whole row, so the
  // loaded info has no exp_id.
  table.SaveClientUpdateInfo(2000, Info("1.0", "e1"));
  table.SaveClientUpdateInfo(3000, Info("3.0"));
  table.SaveClientUpdateInfo(2000, Info("2.0"));
  // The channel is a 64-bit number in the key.
  table.SaveClientUpdateInfo(18446744073709551615u, Info("max"));

  EXPECT_EQ(table.LoadClientUpdateInfo(2000), Info("2.0"));
  EXPECT_EQ(table.LoadClientUpdateInfo(3000), Info("3.0"));
  EXPECT_EQ(table.LoadClientUpdateInfo(18446744073709551615u), Info("max"));
  EXPECT_EQ(table.LoadClientUpdateInfo(4000), std::nullopt);

  const std::vector<StoredRow> rows = StoredRows(file_);
  ASSERT_EQ(rows.size(), 3u);
  // Channel 2000 comes after 3000 because its replacing save gave it a new, larger id; the
  // largest-channel row was written last.
  EXPECT_EQ(rows[0].key, "oem.channel.client_update_info.3000");
  EXPECT_EQ(rows[1].key, "oem.channel.client_update_info.2000");
  EXPECT_EQ(rows[2].key, "oem.channel.client_update_info.18446744073709551615");
  // The cache value is compact JSON with sorted keys; exp_id is left out when it is absent.
  EXPECT_EQ(rows[1].value,
            R"({"components":[{"md5":"0123456789abcdef0123456789abcdef","name":"cloud","size":77,"type":5,)"
            R"("url":"https://cdn.example/cloud.7z","version":"4.4"}],"version":"2.0"})");
  EXPECT_EQ(rows[1].encrypt, 0);
  EXPECT_EQ(rows[1].json_data, "");

  // The install stage's delete after installing from the cache.
  table.Delete(oem::OemTable::ClientUpdateInfoKey(2000));
  EXPECT_EQ(table.LoadClientUpdateInfo(2000), std::nullopt);
  EXPECT_EQ(table.LoadClientUpdateInfo(3000), Info("3.0"));
}

TEST_F(ConfigTableTest, ACachedValueThatIsNoValidAnswerLoadsAsNothing) {
  oem::OemTable table;
  const json good = json(Info("1.0"));
  // Copies the good answer and replaces the one field the JSON pointer names.
  const auto edited = [&](const char* pointer, const json& value) {
    json copy = good;
    copy[json::json_pointer(pointer)] = value;
    return copy.dump();
  };
  json without_version = good;
  without_version.erase("version");
  json without_components = good;
  without_components.erase("components");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", good.dump().substr(0, 20)},
      {"empty", ""},
      {"no version", without_version.dump()},
      {"no components", without_components.dump()},
      {"a name leaving the folder", edited("/components/0/name", "../../.config/autostart")},
      {"an http address", edited("/components/0/url", "http://cdn.example/cloud.7z")},
      {"an md5 that never matches", edited("/components/0/md5", "null")},
  };
  const std::string key = oem::OemTable::ClientUpdateInfoKey(2000);
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    // Put stores the text as it is, with no checks, so only Load's own checks stand between a bad
    // cache value and its use.
    ASSERT_TRUE(table.Put({key, text, false, ""}));
    EXPECT_EQ(table.LoadClientUpdateInfo(2000), std::nullopt);
  }
  // Storing the good text again proves the same key loads once the value is valid.
  ASSERT_TRUE(table.Put({key, good.dump(), false, ""}));
  EXPECT_EQ(table.LoadClientUpdateInfo(2000), Info("1.0"));
}

TEST_F(ConfigTableTest, ATableThatCannotBeOpenedStaysClosed) {
  // A link planted under the database's name (its target an empty file, which SQLite would
  // make a database of), a file that is no database, and a folder that cannot be made because a
  // file stands in its place.
  const fs::path target = testsupport::MakeTestDir("link-target") / "empty";
  testsupport::WriteFile(target, "");
  struct Case {
    const char* label;
    // A plain function pointer: the case lambdas capture nothing, so they convert to it.
    void (*plant)(const fs::path& file, const fs::path& target);
  };
  const Case cases[] = {
      {"link", [](const fs::path& file, const fs::path& target) { fs::create_symlink(target, file); }},
      {"not a database",
       [](const fs::path& file, const fs::path&) { testsupport::WriteFile(file, std::string(4096, 'x')); }},
      {"folder is a file",
       [](const fs::path& file, const fs::path&) {
         fs::remove_all(file.parent_path());
         // A file now stands where the database folder should be, so the folder cannot be created.
         testsupport::WriteFile(file.parent_path(), "not a folder");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(DbDir());
    // Every case starts from an empty, existing folder before its plant runs.
    fs::create_directories(DbDir());
    c.plant(file_, target);
    oem::OemTable table;
    EXPECT_FALSE(table.IsOpen());
    // Each operation on a closed table fails quietly: Put returns false, Get and Load give
    // nothing, and Delete and Save return nothing to check.
    EXPECT_FALSE(table.Put({"k", "v", false, ""}));
    EXPECT_EQ(table.Get("k"), std::nullopt);
    table.Delete("k");
    table.SaveClientUpdateInfo(2000, Info("1.0"));
    EXPECT_EQ(table.LoadClientUpdateInfo(2000), std::nullopt);
    EXPECT_EQ(fs::file_size(target), 0u);
    // Neither the target's size nor a -wal file beside it changed.
    EXPECT_FALSE(fs::exists(target.string() + "-wal"));
  }
  fs::remove_all(DbDir());
  // A default-constructed database is not open, and saving into it returns false.
  EXPECT_FALSE(SaveInstallState(SqliteDatabase(), "p", "{}"));
}

TEST_F(ConfigTableTest, RunningAsRootForAUserTheFilesBelongToThatUser) {
  // Handing files to another user needs an effective user id of 0.
  ASSERT_EQ(::geteuid(), 0u) << "the test gives files to another user";
  const int64_t user = 12345;
  {
    // Scoped, so the variable is restored when the block ends.
    const testsupport::ScopedVariable sudo_uid("SUDO_UID", std::to_string(user));
    // Init runs again under SUDO_UID, so the paths are computed for that user.
    ClientPaths::Instance().Init(L"Zerivivo");
    const fs::path dir = DbDir();
    const auto owner = [](const fs::path& path) {
      struct stat st {};
      // lstat reports a link's own owner rather than its target's; -1 marks a missing file, which
      // then fails the comparison.
      return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_uid) : int64_t{-1};
    };
    oem::OemTable table;
    ASSERT_TRUE(table.IsOpen());
    ASSERT_TRUE(table.Put({"k", "v", false, ""}));
    const SqliteDatabase states = OpenInstallStatesDb();
    ASSERT_TRUE(SaveInstallState(states, "p", "{}"));
    // Both connections are open: the WAL and shared-memory files are there.
    for (const char* name : {"OTable.db", "install_states.db"}) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path path = dir / (std::string(name) + suffix);
        EXPECT_EQ(owner(path), user) << path;
      }
    }
    EXPECT_EQ(owner(dir), user);
  }
  // After the variable is restored, Init runs again so the paths go back to the running user's.
  ClientPaths::Instance().Init(L"Zerivivo");
}

}  // namespace
