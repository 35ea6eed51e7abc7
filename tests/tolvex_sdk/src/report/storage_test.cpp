/*
 * Tests RequestStorage, an SQLite-backed queue of report requests, by comparing its calls with
 * rows read straight from the tolvex_events table. The fixture opens a store in a fresh folder
 * with an injected clock, now_, so retry timing moves without waiting. It can also insert raw rows
 * for states the store would reach only over time. Loading marks the returned rows held, and a
 * failed upload puts a row back to waiting. Unreadable rows are set aside, and several stores or
 * processes may share one file. The probe program serves as a second process for the opening and
 * ownership tests.
 */
#include "tests/support/scoped_variable.h"
#include "tolvex_sdk/src/report/storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "tests/support/report_peer_key.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_user.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

namespace Tolvex {
namespace {

namespace fs = std::filesystem;
using Params = std::map<std::string, std::string>;

constexpr const char* kAppKey = "APPKEY0123456789";
// Fixed clock value in seconds; tests move now_ relative to it.
constexpr uint32_t kNow = 1700000000;

class StorageEnvironment : public testing::Environment {
 public:
  // Runs once for the whole test program, before any store is opened, so every RequestStorage here
  // sees the same key and config.
  void SetUp() override {
    ConfigureSdkLog(false);
    testsupport::UseReportTestKey();
    TolvexConfig config;
    config.app_key = kAppKey;
    SetSdkConfig(config);
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new StorageEnvironment);

// One row as the database holds it.
struct Row {
  int64_t id;
  std::string event_code;
  // Higher values load first.
  int priority;
  // Upload attempts so far; from 10 on, they delay loading (see the retry test).
  int64_t report_count;
  int64_t event_time;
  std::string content;
  // Seconds on the store's clock of the last failed upload; 0 until an update records one.
  int64_t last_upload_failed_time;
  // Compared with kRowWaiting, kRowHeld or kRowSetAside.
  int running;
};

class StorageTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("store").string();
    config_.app_key = kAppKey;
    // The clock lambda reads now_ on each call, so changing now_ in a test moves the store's time
    // at once.
    store_ = std::make_unique<RequestStorage>([this] { return now_; });
    ASSERT_TRUE(store_->Init(dir_, config_));
  }

  std::string path() const { return RequestStorage::DbPath(dir_, config_); }

  std::shared_ptr<TolvexRequest> Request(const std::string& code, Params params = {{"k", "v"}}) {
    return std::make_shared<TolvexRequest>(code, std::move(params));
  }

  // Records a request and returns its id.
  int64_t Record(const std::shared_ptr<TolvexRequest>& request, bool running = false) {
    int64_t id = 0;
    EXPECT_TRUE(store_->RecordRequest(request, running, &id));
    // The id is copied into the request so that the later update and delete calls reach this row.
    request->id = id;
    return id;
  }

  // Inserts a row directly, for states the store itself would reach only over time.
  int64_t Insert(int64_t report_count, int64_t failed_seconds_ago, int running = kRowWaiting,
                 const std::string& content = R"({"k":"v"})", int priority = 0) {
    // A separate connection writes rows outside the store's own calls.
    SQLite::Database db(path(), SQLite::OPEN_READWRITE);
    SQLite::Statement insert(db,
                             "INSERT INTO tolvex_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES ('raw', ?, ?, 0, ?, ?, ?)");
    insert.bind(1, priority);
    insert.bind(2, report_count);
    insert.bind(3, content.data(), static_cast<int>(content.size()));
    // Stored as now_ minus the age: failed_seconds_ago 65 with kNow gives 1699999935.
    insert.bind(4, static_cast<int64_t>(now_) - failed_seconds_ago);
    insert.bind(5, running);
    insert.exec();
    return db.getLastInsertRowid();
  }

  std::vector<Row> Rows() const {
    SQLite::Database db(path(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT * FROM tolvex_events ORDER BY id");
    std::vector<Row> rows;
    while (query.executeStep()) {
      // SELECT * is read by position, so Row's fields follow the table's column order.
      rows.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getString(), query.getColumn(2).getInt(),
                      query.getColumn(3).getInt64(), query.getColumn(4).getInt64(), query.getColumn(5).getString(),
                      query.getColumn(6).getInt64(), query.getColumn(7).getInt()});
    }
    return rows;
  }

  // nullopt once the row is gone, which the delete checks rely on.
  std::optional<Row> RowOf(int64_t id) const {
    for (const Row& row : Rows()) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  }

  // Each load also marks what it returns as held, so a second call does not return the same rows.
  std::vector<int64_t> LoadIds() {
    std::vector<int64_t> ids;
    for (const auto& request : store_->LoadPendingRequests()) ids.push_back(request->id);
    return ids;
  }

  std::string dir_;
  TolvexConfig config_;
  uint32_t now_ = kNow;
  std::unique_ptr<RequestStorage> store_;
};

TEST_F(StorageTest, RetryRuleLetsRowsGoByAttemptsAndTimeSinceTheirLastFailure) {
  // The wait must be longer than the square: with 10 attempts it is (10 − 2)^2 = 64 seconds. A row
  // that failed 64 seconds ago waits, and one that failed 65 seconds ago loads.
  const struct {
    int64_t report_count;
    int64_t failed_seconds_ago;
    bool loaded;
  } cases[] = {
      {0, 0, true},    {3, 0, true},     {9, 0, true},     // below 10 attempts: at once
      {10, 64, false}, {10, 65, true},                     // then only after (count - 2)^2 seconds
      {11, 81, false}, {11, 82, true},  {20, 324, false}, {20, 325, true},
  };
  std::vector<int64_t> expected;
  std::vector<int64_t> too_recent;
  for (const auto& c : cases) {
    const int64_t id = Insert(c.report_count, c.failed_seconds_ago);
    (c.loaded ? expected : too_recent).push_back(id);
  }
  // Held and set-aside rows are never loaded, even with no attempts.
  Insert(0, 0, kRowHeld);      // held by a live process
  Insert(0, 0, kRowSetAside);  // unreadable
  EXPECT_EQ(LoadIds(), expected);

  // A second later the rows that were just too recent go too.
  now_ += 1;
  // The rows loaded first are now held, so only those that were one second short come back.
  EXPECT_EQ(LoadIds(), too_recent);
}

TEST_F(StorageTest, LoadsTheTenLowestIdsAndMarksExactlyThose) {
  std::vector<int64_t> ids;
  // Twelve requests, two more than one load returns.
  for (int i = 0; i < 12; ++i) ids.push_back(Record(Request("event" + std::to_string(i))));

  const auto loaded = store_->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 10u);
  for (size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i]->id, ids[i]);
    EXPECT_EQ(loaded[i]->event_code, "event" + std::to_string(i));
    EXPECT_FALSE(loaded[i]->content.empty());  // the package is built again
  }
  // Only the ten returned rows became held; the other two stay waiting, and the next load returns
  // exactly them.
  for (const Row& row : Rows()) EXPECT_EQ(row.running, row.id <= ids[9] ? kRowHeld : kRowWaiting) << row.id;
  EXPECT_EQ(LoadIds(), (std::vector<int64_t>{ids[10], ids[11]}));
}

TEST_F(StorageTest, HigherPriorityGoesFirstThenOlderThenMoreAttempts) {
  const int64_t old_plain = Insert(0, 0, kRowWaiting, R"({"k":"v"})", 0);
  const int64_t newer_plain = Insert(5, 0, kRowWaiting, R"({"k":"v"})", 0);
  const int64_t urgent = Insert(0, 0, kRowWaiting, R"({"k":"v"})", 1);
  // Priority 1 comes before both priority 0 rows. Of those, the first inserted comes first even
  // though the other has more attempts.
  EXPECT_EQ(LoadIds(), (std::vector<int64_t>{urgent, old_plain, newer_plain}));
}

TEST_F(StorageTest, RequestRoundTripsThroughItsRow) {
  auto request = Request("round_trip", {{"b", "2"}, {"a", "\xE4\xB8\xAD"}, {"bad", "\xFF"}});
  request->priority = 3;
  // A 13-digit time, wider than 32 bits, must come back unchanged.
  request->event_time = 1699999999123;
  request->report_count = 2;
  const int64_t id = Record(request);

  const auto row = RowOf(id);
  ASSERT_TRUE(row);
  // Compact JSON, keys in byte order; text that is not UTF-8 is stored with U+FFFD.
  EXPECT_EQ(row->content, "{\"a\":\"\xE4\xB8\xAD\",\"b\":\"2\",\"bad\":\"\xEF\xBF\xBD\"}");
  // Recording is not a failure, so the failure time starts at 0.
  EXPECT_EQ(row->last_upload_failed_time, 0);

  const auto loaded = store_->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->event_code, "round_trip");
  EXPECT_EQ(loaded[0]->priority, 3);
  EXPECT_EQ(loaded[0]->event_time, 1699999999123);
  EXPECT_EQ(loaded[0]->report_count, 2u);
  // The params are rebuilt from the stored JSON, so the invalid byte comes back as U+FFFD, not as
  // 0xFF.
  EXPECT_EQ(loaded[0]->params, (Params{{"a", "\xE4\xB8\xAD"}, {"b", "2"}, {"bad", "\xEF\xBF\xBD"}}));
}

TEST_F(StorageTest, UnreadableRowsAreSetAsideAndDoNotBlockLaterRows) {
  const int64_t first = Insert(0, 0);
  const int64_t not_json = Insert(0, 0, kRowWaiting, "{not json");
  const int64_t second = Insert(0, 0);
  const int64_t not_object = Insert(0, 0, kRowWaiting, "[1,2]");
  const int64_t not_strings = Insert(0, 0, kRowWaiting, R"({"k":1})");
  const int64_t third = Insert(0, 0);

  // Bad rows between good ones are skipped within the same load. Content that is not JSON, not an
  // object, or has a non-string value is set aside.
  EXPECT_EQ(LoadIds(), (std::vector<int64_t>{first, second, third}));
  for (int64_t id : {not_json, not_object, not_strings}) EXPECT_EQ(RowOf(id)->running, kRowSetAside) << id;
  // Set-aside rows never load again, and the good ones are now held.
  EXPECT_EQ(LoadIds(), std::vector<int64_t>{});
}

TEST_F(StorageTest, UpdatesKeepCountContentAndFailureTimeTogether) {
  auto request = Request("update");
  // Recorded as running, so the row starts out held.
  const int64_t id = Record(request, true);
  request->report_count = 2;
  request->params["report_count"] = "2";

  // Ten seconds later on the store's clock; UpdateRequest writes this as the failure time.
  now_ = kNow + 10;
  ASSERT_TRUE(store_->UpdateRequest(request));
  auto row = RowOf(id);
  EXPECT_EQ(row->report_count, 2);
  EXPECT_EQ(row->last_upload_failed_time, kNow + 10);
  EXPECT_NE(row->content.find("\"report_count\":\"2\""), std::string::npos);
  // UpdateRequest leaves the row held; only UpdateFailedRequest returns it to waiting.
  EXPECT_EQ(row->running, kRowHeld);

  request->report_count = 3;
  ASSERT_TRUE(store_->UpdateFailedRequest(request));
  row = RowOf(id);
  EXPECT_EQ(row->report_count, 3);
  EXPECT_EQ(row->running, kRowWaiting);

  EXPECT_TRUE(store_->DeleteRequest(id));
  EXPECT_FALSE(RowOf(id));
  EXPECT_FALSE(store_->DeleteRequest(id));   // no such row
  EXPECT_TRUE(store_->UpdateRequest(request));  // runs, changes nothing
}

TEST(StoragePathTest, JoinsFolderAndFileWithOneSlash) {
  TolvexConfig config;
  config.app_key = "KEY";
  EXPECT_EQ(RequestStorage::DbPath("/data/db", config), "/data/db/vq_KEY_0e.db");
  EXPECT_EQ(RequestStorage::DbPath("/data/db/", config), "/data/db/vq_KEY_0e.db");

  // An empty folder falls back to a fixed folder under the app data directory, and DbPath creates
  // that folder.
  const fs::path default_dir = platform::fs::AppDataDir() / "Corvane" / "tolvex";
  EXPECT_EQ(RequestStorage::DbPath("", config), (default_dir / "vq_KEY_0e.db").string());
  EXPECT_TRUE(fs::is_directory(default_dir));
}

TEST(StorageInitTest, FailsWhenTheDatabaseCannotBeMade) {
  const fs::path blocker = testsupport::MakeTestDir("store-blocked") / "file";
  // A plain file where a folder is needed makes the path below it impossible to create.
  std::ofstream(blocker) << "not a folder";
  TolvexConfig config;
  config.app_key = kAppKey;
  RequestStorage store;
  EXPECT_FALSE(store.Init((blocker / "sub").string(), config));
}

TEST_F(StorageTest, ConcurrentWritersLoseNothing) {
  RequestStorage other;
  ASSERT_TRUE(other.Init(dir_, config_));
  // Two stores on the same file each write 100 rows from their own thread, loading every tenth
  // step to mix in reads. Every write must succeed.
  constexpr int kEach = 100;
  auto write = [&](RequestStorage& store, int* failures) {
    for (int i = 0; i < kEach; ++i) {
      int64_t id = 0;
      if (!store.RecordRequest(Request("concurrent"), false, &id)) ++*failures;
      if (i % 10 == 0) store.LoadPendingRequests();
    }
  };
  int failures_a = 0;
  int failures_b = 0;
  std::thread a(write, std::ref(*store_), &failures_a);
  std::thread b(write, std::ref(other), &failures_b);
  a.join();
  b.join();
  EXPECT_EQ(failures_a + failures_b, 0);
  // Loading changes only the running column, so all rows remain: 2 × 100 = 200.
  EXPECT_EQ(Rows().size(), 2u * kEach);
}

// The first process to open a store resets rows that processes before it left "running"; one that
// opens it while another process has it open leaves them alone.
TEST_F(StorageTest, OnlyTheFirstProcessResetsRunningRows) {
  const int64_t held = Record(Request("held"), true);
  const int64_t aside = Insert(0, 0, kRowSetAside);
  auto open_in_other_process = [&] {
    // The probe's store mode only opens the store, so exit code 0 means Init worked in the other
    // process.
    auto started = platform::process::Start(ZV_REPORT_PROBE_PATH, {"store", dir_, kAppKey});
    EXPECT_EQ(started.error, 0);
    return started.child.valid() ? started.child.Wait() : -1;
  };

  ASSERT_EQ(open_in_other_process(), 0);
  EXPECT_EQ(RowOf(held)->running, kRowHeld);  // this process still has its store open

  // Destroying this process's store leaves the probe as the only opener next time.
  store_.reset();
  ASSERT_EQ(open_in_other_process(), 0);
  EXPECT_EQ(RowOf(held)->running, kRowWaiting);
  // Only held rows are reset; set-aside rows stay as they are.
  EXPECT_EQ(RowOf(aside)->running, kRowSetAside);
}

// Root on behalf of a desktop user (SUDO_UID): the store made in the user's folder, its WAL and
// shared-memory files and its lock file belong to the user, whose own process can then record
// events in it while root's connection is still open.
TEST(StorageOwnerTest, AStoreRootMakesForADesktopUserIsTheUsers) {
  std::string why;
  const std::optional<testsupport::TestUser> user = testsupport::DesktopTestUser(why);
  if (!user) GTEST_SKIP() << why;
  const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(user->uid));
  const fs::path dir = platform::fs::AppDataDir() / "Corvane" / "tolvex";
  ASSERT_TRUE(platform::fs::CreateUserDirectories(dir));
  testsupport::LetOthersReach(dir);
  TolvexConfig config;
  config.app_key = kAppKey;
  RequestStorage store;
  ASSERT_TRUE(store.Init(dir.string(), config));
  int64_t id = 0;
  ASSERT_TRUE(store.RecordRequest(std::make_shared<TolvexRequest>("root_event", Params{{"k", "v"}}), false, &id));

  const std::string db = RequestStorage::DbPath(dir.string(), config);
  // The WAL and shared-memory files SQLite keeps beside the database, and the lock file, must all
  // belong to the user.
  for (const std::string& file : {db, db + "-wal", db + "-shm", (dir / ("TTolvexClient_" + config.app_key + ".lock")).string()}) {
    struct stat st {};
    // lstat, so a symbolic link at the path is checked itself rather than its target.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, user->uid) << file;
  }

  platform::process::StartOptions as_user;
  as_user.as_desktop_user = true;
  // The user's own process records while root's store is still open.
  auto started = platform::process::Start(ZV_REPORT_PROBE_PATH, {"record", dir.string(), kAppKey}, as_user);
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.Wait(), 0) << "the user's process could not record in the store";
  SQLite::Database check(db, SQLite::OPEN_READONLY);
  // Two rows: root's event and the one the user's process recorded.
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM tolvex_events").getInt(), 2);
}

}  // namespace
}  // namespace Tolvex
