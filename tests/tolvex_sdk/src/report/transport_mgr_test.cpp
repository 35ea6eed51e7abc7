#include "tolvex_sdk/src/report/transport_mgr.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/report_peer.h"
#include "tests/support/report_peer_key.h"
#include "tests/support/sandbox.h"
#include "tolvex_sdk/src/report/storage.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

// The transport manager sends to the reporting peer, which ZERIVIVO_REPORT_ADDR points at.
namespace Tolvex {
namespace {

namespace fs = std::filesystem;
using testsupport::DecodedReport;
using testsupport::ReportPeer;
using testsupport::ReportPeerMode;

constexpr const char* kAppKey = "APPKEY0123456789";
constexpr std::chrono::seconds kBound{60};  // generous: only a hang would reach it

ReportPeer* g_peer = nullptr;

class TransportEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ConfigureSdkLog(false);
    g_peer = new ReportPeer;
    g_peer->StartAsThisProcessService();
  }
  void TearDown() override {
    delete g_peer;
    g_peer = nullptr;
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new TransportEnvironment);

std::string Param(const DecodedReport& report, const std::string& key) {
  for (const auto& [name, value] : report.params) {
    if (name == key) return value;
  }
  return "<missing>";
}

struct Row {
  std::string log_id;
  int64_t report_count;
  int running;
  std::string content;
};

class TransportTest : public testing::Test {
 protected:
  void SetUp() override { Begin(); }

  // A fresh store folder and configuration; what the peer received from now on counts.
  void Begin() {
    dir_ = testsupport::MakeTestDir("transport");
    config_.app_key = kAppKey;
    config_.db_dir = dir_.string();
    config_.stop_wait_ms = 60000;  // Stop returns as soon as everything is settled
    peer().SetMode(ReportPeerMode::kAccept);
    first_ = peer().Received().size();
  }

  static ReportPeer& peer() { return *g_peer; }

  // Starts a manager with the test's configuration.
  std::unique_ptr<TransportMgr> StartManager(TransportOptions options) {
    SetSdkConfig(config_);
    auto manager = std::make_unique<TransportMgr>(options);
    manager->Start();
    return manager;
  }

  // An event as the reporting client makes it.
  static std::shared_ptr<TolvexRequest> Event(int n) {
    auto request = std::make_shared<TolvexRequest>(
        "transport_event", std::map<std::string, std::string>{{"log_id", "event-" + std::to_string(n)},
                                                              {"report_count", "0"},
                                                              {"event_time", "1700000000000"}});
    request->event_time = 1700000000000;
    return request;
  }

  bool WaitForReceived(size_t count) const { return peer().WaitForReceived(first_ + count, kBound); }

  // What the peer received during this test.
  std::vector<DecodedReport> Received() const {
    const auto all = peer().Received();
    return std::vector<DecodedReport>(all.begin() + static_cast<std::ptrdiff_t>(first_), all.end());
  }

  std::vector<Row> Rows() const {
    SQLite::Database db(RequestStorage::DbPath(config_.db_dir, config_), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT event_content, report_count, running FROM tolvex_events ORDER BY id");
    std::vector<Row> rows;
    while (query.executeStep()) {
      const std::string content = query.getColumn(0).getString();
      const size_t at = content.find("\"log_id\":\"");
      const std::string log_id = at == std::string::npos ? "" : content.substr(at + 10, content.find('"', at + 10) - at - 10);
      rows.push_back({log_id, query.getColumn(1).getInt64(), query.getColumn(2).getInt(), content});
    }
    return rows;
  }

  fs::path dir_;
  TolvexConfig config_;
  size_t first_ = 0;
};

TEST_F(TransportTest, AcceptedEventsAreSentOnceAndTheirRowsDeleted) {
  // An empty or undecodable reply counts as accepted too.
  for (ReportPeerMode mode : {ReportPeerMode::kAccept, ReportPeerMode::kEmpty, ReportPeerMode::kGarbage}) {
    Begin();
    peer().SetMode(mode);
    auto manager = StartManager({.pool_size = 2});
    for (int i = 0; i < 3; ++i) manager->QueueRequest(Event(i));
    ASSERT_TRUE(WaitForReceived(3));
    manager->Stop();

    std::multiset<std::string> log_ids;
    for (const auto& report : Received()) {
      log_ids.insert(Param(report, "log_id"));
      EXPECT_EQ(Param(report, "report_count"), "0");
    }
    EXPECT_EQ(log_ids, (std::multiset<std::string>{"event-0", "event-1", "event-2"})) << static_cast<int>(mode);
    EXPECT_TRUE(Rows().empty()) << static_cast<int>(mode);
  }
}

TEST_F(TransportTest, RejectedEventIsTriedThreeTimesThenWaitsInTheStore) {
  peer().SetMode(ReportPeerMode::kReject);
  auto manager = StartManager({.pool_size = 2, .poll_interval = std::chrono::hours(1)});
  manager->QueueRequest(Event(0));
  ASSERT_TRUE(WaitForReceived(3));
  manager->Stop();  // returns once the third failure is handled

  const auto received = Received();
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(Param(received[i], "report_count"), std::to_string(i));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].report_count, 3);
  EXPECT_EQ(rows[0].running, kRowWaiting);
  EXPECT_NE(rows[0].content.find("\"report_count\":\"3\""), std::string::npos);
}

TEST_F(TransportTest, WaitingEventIsLoadedAgainAtTheNextPoll) {
  peer().SetMode(ReportPeerMode::kReject);
  auto manager = StartManager({.pool_size = 2, .poll_interval = std::chrono::milliseconds(0)});
  manager->QueueRequest(Event(0));
  ASSERT_TRUE(WaitForReceived(4));
  manager->Stop();

  const auto received = Received();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Param(received[i], "report_count"), std::to_string(i));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].report_count, static_cast<int64_t>(received.size()));
}

TEST_F(TransportTest, WithStorageOffAnEventIsDroppedAfterThreeFailures) {
  config_.storage_enabled = false;
  peer().SetMode(ReportPeerMode::kReject);
  auto manager = StartManager({.pool_size = 2, .poll_interval = std::chrono::milliseconds(0)});
  manager->QueueRequest(Event(0));
  ASSERT_TRUE(WaitForReceived(3));
  manager->Stop();

  const auto received = Received();
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(Param(received[i], "report_count"), std::to_string(i));
  EXPECT_TRUE(fs::is_empty(dir_));  // nothing written to disk
}

TEST_F(TransportTest, APoolOfTwoNeverHasMoreThanTwoConnectionsOpen) {
  peer().SetMode(ReportPeerMode::kTrickle);  // each reply takes a while
  peer().ResetMaxConcurrentConnections();
  auto manager = StartManager({.pool_size = 2});
  for (int i = 0; i < 5; ++i) manager->QueueRequest(Event(i));
  ASSERT_TRUE(WaitForReceived(5));
  manager->Stop();

  EXPECT_EQ(peer().MaxConcurrentConnections(), 2u);
  const auto received = Received();
  ASSERT_EQ(received.size(), 5u);
  // The first two go out together; the others wait their turn in reporting order.
  EXPECT_EQ((std::set<std::string>{Param(received[0], "log_id"), Param(received[1], "log_id")}),
            (std::set<std::string>{"event-0", "event-1"}));
  std::set<std::string> log_ids;
  for (const auto& report : received) log_ids.insert(Param(report, "log_id"));
  EXPECT_EQ(log_ids.size(), 5u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TransportTest, StopEndsWithAnAttemptUnderWayAndKeepsLateEvents) {
  config_.stop_wait_ms = 200;
  peer().SetMode(ReportPeerMode::kTrickle);  // the reply takes longer than the stop wait
  auto manager = StartManager({.pool_size = 2, .poll_interval = std::chrono::hours(1)});
  manager->QueueRequest(Event(0));
  ASSERT_TRUE(WaitForReceived(1));  // the attempt is under way
  manager->Stop();                  // the attempt ends, but its outcome is no longer handled

  manager->QueueRequest(Event(1));
  manager->QueueRequest(Event(2));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // The request in flight stays marked as held by this process; the late ones wait for a later
  // process.
  EXPECT_EQ(rows[0].log_id, "event-0");
  EXPECT_EQ(rows[0].running, kRowHeld);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].log_id, "event-" + std::to_string(i));
    EXPECT_EQ(rows[i].running, kRowWaiting);
    EXPECT_EQ(rows[i].report_count, 0);
  }
  EXPECT_EQ(Received().size(), 1u);
}


// A store that cannot be used as it is: Start does not block on it, the events of the run reach the
// service, and a broken database is set aside (and made anew) once per process.
TEST_F(TransportTest, BrokenStoresNeitherBlockNorLoseTheRunsEvents) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& db, const fs::path& lock)> spoil;
    bool set_aside;  // the database is moved aside, and the run has a fresh store
  };
  const Case cases[] = {
      {"FIFO as lock file", [](const fs::path&, const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); },
       false},
      {"FIFO as database", [](const fs::path& db, const fs::path&) { ASSERT_EQ(mkfifo(db.c_str(), 0644), 0); }, false},
      {"garbage database", [](const fs::path& db, const fs::path&) { std::ofstream(db) << std::string(8192, 'x'); },
       true},
      // Fails the schema check, but this process has set a database aside already.
      {"foreign table of that name, second broken store",
       [](const fs::path& db, const fs::path&) {
         SQLite::Database(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
             .exec("CREATE TABLE tolvex_events(id INTEGER)");
       },
       false},
      {"read-only folder", [](const fs::path& db, const fs::path&) { fs::permissions(db.parent_path(), fs::perms(0555)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    const fs::path db = RequestStorage::DbPath(config_.db_dir, config_);
    c.spoil(db, fs::path(db).replace_filename(std::string("TTolvexClient_") + kAppKey + ".lock"));
    // Root writes anywhere: the read-only folder needs the store set up as another user.
    const bool drop_root = geteuid() == 0 && std::string(c.what) == "read-only folder";
    if (drop_root) {
      ASSERT_EQ(seteuid(65534), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    auto manager = StartManager({.pool_size = 2});
    const auto took = std::chrono::steady_clock::now() - started;
    if (drop_root) {
      ASSERT_EQ(seteuid(0), 0);
    }
    // Only a Start that blocks (on a FIFO, on a lock nobody lets go) comes near the bound.
    EXPECT_LT(took, testsupport::kGenerousTimeout);

    manager->QueueRequest(Event(0));
    manager->QueueRequest(Event(1));
    ASSERT_TRUE(WaitForReceived(2));
    manager->Stop();
    fs::permissions(dir_, fs::perms(0755));

    size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().find(".broken-") != std::string::npos &&
          entry.path().extension() != ".db-wal" && entry.path().extension() != ".db-shm") {
        ++set_aside;
      }
    }
    EXPECT_EQ(set_aside, c.set_aside ? 1u : 0u);
    if (c.set_aside) {
      EXPECT_TRUE(Rows().empty());  // a fresh store, whose rows were sent and deleted
    }
  }
}

}  // namespace
}  // namespace Tolvex
