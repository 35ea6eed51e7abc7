/*
 * Tests the log id counter: NextLogIdIn reads a section's logid from an INI file, adds one, writes
 * it back and returns the new value as text. Covered are per-section counting with
 * case-insensitive section names, how stored text is read, behaviour without a usable file, and
 * numbering when two client_probe processes and two threads of this test draw from one file at the
 * same moment.
 */
#include "tolvex_sdk/src/report/utils/log_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/locations.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/tolvex_sdk/src/report/client_probe_runner.h"

namespace Tolvex {
namespace {

namespace fs = std::filesystem;

TEST(LogIdTest, CountsOnFromWhatTheFileHoldsPerSection) {
  const fs::path file = testsupport::MakeTestDir("log-id") / "APPKEY.ini";
  EXPECT_EQ(NextLogIdIn(file, "a.exe"), "1");
  EXPECT_EQ(NextLogIdIn(file, "a.exe"), "2");
  EXPECT_EQ(NextLogIdIn(file, "b.exe"), "1");  // another executable keeps its own counter
  EXPECT_EQ(NextLogIdIn(file, "A.EXE"), "3");
  // The section keeps the case of its first use, and the file is written with CRLF line endings.
  EXPECT_EQ(testsupport::ReadFile(file), "[a.exe]\r\nlogid=3\r\n[b.exe]\r\nlogid=1\r\n");

  struct Case {
    const char* name;
    const char* stored;
    const char* next;
  };
  // Only the leading number counts, text without one counts as 0, and stepping past the largest
  // 64-bit value gives the smallest.
  const Case cases[] = {
      {"a number", "41", "42"},
      {"a number with text after it", "7abc", "8"},
      {"a negative number", "-5", "-4"},
      {"no number", "abc", "1"},
      {"the largest number wraps", "9223372036854775807", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(file, std::string("[a.exe]\r\nlogid=") + c.stored + "\r\n");
    EXPECT_EQ(NextLogIdIn(file, "a.exe"), c.next) << c.name;
    EXPECT_EQ(testsupport::ReadFile(file), std::string("[a.exe]\r\nlogid=") + c.next + "\r\n") << c.name;
  }

  fs::remove(file);  // deleting the file restarts the count
  EXPECT_EQ(NextLogIdIn(file, "a.exe"), "1");
}

TEST(LogIdTest, WithoutAFileTheNumberIsOne) {
  const fs::path dir = testsupport::MakeTestDir("log-id-missing");
  // The missing folder is not created, so each call starts from nothing and returns 1; an empty
  // path does the same.
  EXPECT_EQ(NextLogIdIn(dir / "no-such-folder" / "KEY.ini", "a.exe"), "1");
  EXPECT_EQ(NextLogIdIn(dir / "no-such-folder" / "KEY.ini", "a.exe"), "1");
  EXPECT_EQ(NextLogIdIn({}, "a.exe"), "1");
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// Two processes and two threads of this one count in the same section at the same moment:
// every number is handed out exactly once.
TEST(LogIdTest, ProcessesAndThreadsNeverShareANumber) {
  constexpr int kEach = 150;
  const std::string app_key = "LOGIDCOUNTKEY001";
  const fs::path dir = testsupport::MakeTestDir("log-id-processes");
  // The gate's names match the prefix passed to the probes, so both wait on the same semaphores.
  testsupport::ProbeGate gate("Local\\logid-gate");
  std::vector<platform::process::Child> probes;
  for (int i = 0; i < 2; ++i) {
    probes.push_back(testsupport::StartClientProbe(
        {"logid", app_key, std::to_string(kEach), "Local\\logid-gate", (dir / ("out" + std::to_string(i))).string()}));
  }
  // The file and section the probes use: the app key's file, the probe's file name.
  const fs::path file = platform::fs::AppDataDir() / "Corvane" / "TolvexConfig" / (app_key + ".ini");
  // The probes count in a section named after their own executable file, so passing that name here
  // makes all four counters share one line.
  const std::string section = fs::path(ZV_CLIENT_PROBE_PATH).filename().string();
  fs::create_directories(file.parent_path());

  std::vector<std::string> mine[2];
  // The threads start only after both probes have arrived and been released, so all four counters
  // run at the same moment.
  ASSERT_TRUE(gate.OpenWhenArrived(2));
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kEach; ++i) mine[t].push_back(NextLogIdIn(file, section));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& probe : probes) ASSERT_EQ(testsupport::WaitForProbe(probe), 0);

  std::multiset<long> numbers;
  for (const auto& list : mine) {
    for (const std::string& id : list) numbers.insert(std::stol(id));
  }
  for (int i = 0; i < 2; ++i) {
    std::istringstream lines(testsupport::ReadFile(dir / ("out" + std::to_string(i))));
    for (std::string line; std::getline(lines, line);) numbers.insert(std::stol(line));
  }
  std::multiset<long> expected;
  // Four counters draw kEach numbers each, 600 in all, so 1 to 600 must each appear exactly once.
  for (long n = 1; n <= 4 * kEach; ++n) expected.insert(n);
  EXPECT_EQ(numbers, expected);
  // The file holds only that section, with the highest number handed out as its last value.
  EXPECT_EQ(testsupport::ReadFile(file), "[" + section + "]\r\nlogid=" + std::to_string(4 * kEach) + "\r\n");
}

}  // namespace
}  // namespace Tolvex
