/*
 * Tests the SDK file logger in two ways. One runs the probe program as a child process and counts
 * its threads and log lines. The other drives a Logger object directly. Logger writes on its own
 * thread from a queue filled by Enqueue, opening the file with "Start..." and closing it with
 * "End..." at Shutdown or destruction. File checks therefore come after Shutdown, after the
 * Logger's scope ends, or by polling with WaitUntil. Lines are matched with regexes built on
 * kTime, since timestamps and thread ids vary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tolvex_sdk/src/report/utils/log/logger.h"

namespace Tolvex {
namespace {

namespace fs = std::filesystem;

// Matches timestamps such as 2024-03-05 07:08:09:045, with milliseconds after a colon.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})";

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// regex_match must cover the whole line, so every pattern has to describe every character.
bool Matches(const std::string& line, const std::string& pattern) { return std::regex_match(line, std::regex(pattern)); }

// Waits for a condition of the file system that a writer thread brings about.
template <typename Condition>
bool WaitUntil(Condition condition) {
  // Thirty seconds is only a safety bound; the 5 ms polls end the wait as soon as the condition
  // holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The probe program runs from a copy in a folder of its own, so its log lands there.
class SdkLogProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("sdk-log");
    probe_ = dir_ / "report_probe";
    // Each test gets a fresh copy in a fresh folder, so no log from an earlier run is there.
    fs::copy_file(ZV_REPORT_PROBE_PATH, probe_);
  }

  // The probe's exit code: the number of threads it had after logging from two threads.
  int RunProbe(const std::string& debug) {
    auto started = platform::process::Start(probe_.string(), {"log", debug});
    EXPECT_EQ(started.error, 0);
    // -1 when the probe could not be started; that failure was already reported above.
    return started.child.valid() ? started.child.Wait() : -1;
  }

  fs::path log() const { return dir_ / "tolvex_report.log"; }

  fs::path dir_;
  fs::path probe_;
};

TEST_F(SdkLogProcessTest, DebugOffMakesNoFileAndNoThread) {
  EXPECT_EQ(RunProbe("off"), 2);  // its own two
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(SdkLogProcessTest, EachRunAppendsStartFirstAndEndLast) {
  ASSERT_EQ(RunProbe("on"), 3);  // its own two and the log writer
  ASSERT_EQ(RunProbe("on"), 3);

  const std::vector<std::string> lines = Lines(log());
  ASSERT_EQ(lines.size(), 2u * 6u);  // per run: start, two messages per thread, end
  const std::string start = kTime + R"( \[tid=\d+\]\[Info\]\[logger\.cpp:Tolvex::Logger::Start@:\d+\] Start\.\.\.)";
  const std::string end = kTime + R"( End\.\.\.)";
  // Each run writes six lines, so the second run's block starts at index 6: the start line, four
  // messages, then the end line.
  for (size_t run : {0u, 6u}) {
    EXPECT_TRUE(Matches(lines[run], start)) << lines[run];
    EXPECT_TRUE(Matches(lines[run + 5], end)) << lines[run + 5];
    // The four messages are counted rather than read in order, since the two threads may write in
    // either order.
    std::vector<std::string> messages(lines.begin() + run + 1, lines.begin() + run + 5);
    for (const char* name : {"First", "Second"}) {
      // The LogStream header carries the name passed to it, while the ReportLog header shows
      // operator() because that call is made inside the lambda.
      const std::string stream = kTime + R"( \[tid=\d+\]\[Info\]\[report_probe\.cpp:Probe::)" + name +
                                 R"(@:\d+\] message from Probe::)" + name + ", number 7";
      const std::string report = kTime + R"( \[tid=\d+\]\[Warn\]\[report_probe\.cpp:operator\(\)@:\d+\] report log from Probe::)" + name;
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const auto& l) { return Matches(l, stream); }), 1) << name;
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const auto& l) { return Matches(l, report); }), 1) << name;
    }
  }
}

TEST(SdkLogTest, WritesEachMessageAsOneLine) {
  const fs::path path = testsupport::MakeTestDir("sdk-log-lines") / "tolvex_report.log";
  const std::string long_name(300, 'n');
  {
    Logger logger(path);
    logger.Enqueue(3, "/src/report/storage.cpp", "RequestStorage::Init", 42, 7, "db init error:x");
    logger.Enqueue(2, "plain.cpp", "F", 1, 8, "warned");
    logger.Enqueue(1, long_name.c_str(), long_name.c_str(), 5, 9, "long names");
  }  // writes the rest and the end line
  const std::vector<std::string> lines = Lines(path);
  // Five lines: start, the three messages and end.
  ASSERT_EQ(lines.size(), 5u);
  // The 300-character file and function names each appear cut to 259 characters in the header.
  const std::string cut(259, 'n');
  // The path /src/report/storage.cpp shows only its file name, and levels 3, 2 and 1 print as
  // Error, Warn and Info.
  const struct {
    size_t line;
    std::string header_and_text;
  } cases[] = {
      {1, " [tid=7][Error][storage.cpp:RequestStorage::Init@:42] db init error:x"},
      {2, " [tid=8][Warn][plain.cpp:F@:1] warned"},
      {3, " [tid=9][Info][" + cut + ":" + cut + "@:5] long names"},
  };
  for (const auto& c : cases) {
    // The first 23 characters are the timestamp, for example 2024-03-05 07:08:09:045, so what
    // follows starts with the space before the header.
    ASSERT_GT(lines[c.line].size(), 23u);
    EXPECT_EQ(lines[c.line].substr(23), c.header_and_text);
  }

  std::ostringstream time;
  // Fields are zero-padded and milliseconds take three digits: 45 prints as 045.
  WriteLogTime(time, LogTime{2024, 3, 5, 7, 8, 9, 45});
  EXPECT_EQ(time.str(), "2024-03-05 07:08:09:045");
}

TEST(SdkLogTest, RotatesToOneBackupAboveEightMebibytes) {
  const fs::path dir = testsupport::MakeTestDir("sdk-log-rotate");
  const fs::path path = dir / "tolvex_report.log";
  const fs::path backup = dir / "tolvex_report.log.bak";
  testsupport::WriteFile(backup, "an older backup\n");
  // The log starts at exactly kLogRotateSize bytes, so the start line pushes it over the limit.
  testsupport::WriteFile(path, std::string(kLogRotateSize, 'x'));

  Logger logger(path);
  // The start message leaves the file above the limit; it is then the backup and an empty file
  // takes its place.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return fs::file_size(backup, ec) > kLogRotateSize && !ec;
  }));
  logger.Enqueue(1, "f.cpp", "After", 1, 1, "after the rotation");
  // Shutdown writes what is queued and the end line, so both files can be read afterwards.
  logger.Shutdown();

  const std::string old = testsupport::ReadFile(backup);
  // Only one backup is kept; the older one is overwritten.
  EXPECT_EQ(old.find("an older backup"), std::string::npos);
  EXPECT_EQ(old.substr(0, kLogRotateSize), std::string(kLogRotateSize, 'x'));
  EXPECT_NE(old.find("Start..."), std::string::npos);
  const std::vector<std::string> lines = Lines(path);
  // After rotation the new file holds only the later message and the end line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("after the rotation"), std::string::npos);
  EXPECT_TRUE(Matches(lines[1], kTime + R"( End\.\.\.)"));
}

TEST(SdkLogTest, EndsCleanlyWhenItsFileWasRemoved) {
  const fs::path path = testsupport::MakeTestDir("sdk-log-removed") / "tolvex_report.log";
  Logger logger(path);
  // Waiting for the start line makes sure the writer has written the file before it is removed.
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadFile(path).find("Start...") != std::string::npos; }));
  fs::remove(path);
  logger.Enqueue(1, "f.cpp", "F", 1, 1, "into the removed file");
  logger.Shutdown();
  // Writing after the removal neither makes the file again nor leaves a backup.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".bak"));
}

}  // namespace
}  // namespace Tolvex
