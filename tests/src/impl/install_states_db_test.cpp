// The install-status database under concurrent publishers: two threads of this process and a
// second process, each record on a connection of its own, as the engine publishes them.
#include "src/impl/install_states_db.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/line_peer.h"
#include "utils/client_paths.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;

// Each writer saves four packages per round, so 40 rounds make 160 saves per writer and 480 across
// the two threads and the second process.
constexpr int kRounds = 40;

fs::path StatesFile() { return fs::path(utils::WideToUtf8(ClientPaths::Instance().GetDbDir())) / "install_states.db"; }

// package name -> install state
std::map<std::string, std::string> StoredStates() {
  // Opened read-only on a connection of its own and called only after every writer has finished,
  // so the map shows just the committed rows.
  SQLite::Database db(StatesFile().string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT package_name,install_state FROM install_states");
  std::map<std::string, std::string> rows;
  while (query.executeStep()) rows[query.getColumn(0).getString()] = query.getColumn(1).getString();
  return rows;
}

// State(3, "thread0") gives {"round":3,"writer":"thread0"}, the same text the writer program
// builds, so rows from both kinds of writer compare alike.
std::string State(int round, const std::string& writer) {
  return "{\"round\":" + std::to_string(round) + ",\"writer\":\"" + writer + "\"}";
}

// What the writer program does, on a thread of this process; the number of records not stored.
int WriteRounds(const std::string& writer) {
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int j = 0; j < 4; ++j) {
      // A new connection for every save, as the engine's publishers use; each false return counts
      // as one record not stored.
      if (!SaveInstallState(OpenInstallStatesDb(), writer + ".p" + std::to_string(j), State(round, writer))) ++failed;
    }
  }
  return failed;
}

class InstallStatesDbTest : public testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    // Deleting the whole database folder makes every test start without the file, so the first
    // save must create it.
    fs::remove_all(StatesFile().parent_path());
  }
};

TEST_F(InstallStatesDbTest, TheLaterRecordOfAPackageReplacesTheEarlier) {
  ASSERT_TRUE(SaveInstallState(OpenInstallStatesDb(), "com.a", R"({"status":3})"));
  ASSERT_TRUE(SaveInstallState(OpenInstallStatesDb(), "com.b", R"({"status":3})"));
  ASSERT_TRUE(SaveInstallState(OpenInstallStatesDb(), "com.a", R"({"status":7})"));
  // An empty package name is accepted and kept as a key of its own.
  ASSERT_TRUE(SaveInstallState(OpenInstallStatesDb(), "", R"({"status":1})"));
  // Three rows, not four: the second record of com.a replaced its first, leaving status 7.
  EXPECT_EQ(StoredStates(), (std::map<std::string, std::string>{
                                {"", R"({"status":1})"}, {"com.a", R"({"status":7})"}, {"com.b", R"({"status":3})"}}));
}

TEST_F(InstallStatesDbTest, RecordsFromTwoThreadsAndASecondProcessAtOnceAreAllStored) {
  testsupport::LinePeer peer(ZV_INSTALL_STATES_WRITER_PATH);
  ASSERT_EQ(peer.Ask("ping"), "pong");

  // Three arrivals, both threads and this one, so the threads start saving just as the second
  // process is told to write.
  std::latch start(3);
  // -1 marks a thread that never reported; it would fail the comparison with {0, 0}.
  std::vector<int> failed(2, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      failed[i] = WriteRounds("thread" + std::to_string(i));
    });
  }
  start.arrive_and_wait();
  // The second process writes as "process" for kRounds rounds and answers with its count of
  // failures, read below.
  peer.Send("write process " + std::to_string(kRounds));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(peer.Receive(), "0") << "records of the second process not stored";
  EXPECT_EQ(failed, (std::vector<int>{0, 0})) << "records of the threads not stored";
  EXPECT_EQ(peer.Finish(), 0);

  std::map<std::string, std::string> expected;
  for (const std::string writer : {"thread0", "thread1", "process"}) {
    // Each package keeps only its last record, from round 39, so 12 rows are expected: four
    // packages for each of the three writers.
    for (int j = 0; j < 4; ++j) expected[writer + ".p" + std::to_string(j)] = State(kRounds - 1, writer);
  }
  EXPECT_EQ(StoredStates(), expected);
}

}  // namespace
