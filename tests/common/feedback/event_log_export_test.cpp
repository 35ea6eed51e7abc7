/*
 * Tests the event log export by running it against the test journal reader program. SetUp points
 * the export at that program and, through environment variables, tells it where to append its
 * arguments and which lines to print. Each test then reads back those arguments and either the
 * Application.evtx and System.evtx files the export writes into the bundle directory or the
 * failure lines it prints.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/feedback/event_log_export.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The exports with the stand-in journal reader; its arguments, entries and exit code per test.
class DiagnosisEventLogs : public diagnosis_test::DiagnosisTest {
 protected:
  // FOREVER and EXIT are cleared because environment variables outlive each test; without them the
  // reader prints its entries once and exits with 0.
  void SetUp() override {
    DiagnosisTest::SetUp();
    dir_ = testsupport::MakeTestDir("event-logs");
    fs::create_directory(dir_ / "bundle");
    environment.journalctl = ZV_FAKE_JOURNALCTL;
    Apply();
    setenv("ZV_FAKE_JOURNAL_ARGS", (dir_ / "args").c_str(), 1);
    setenv("ZV_FAKE_JOURNAL_ENTRIES", (dir_ / "entries").c_str(), 1);
    unsetenv("ZV_FAKE_JOURNAL_FOREVER");
    unsetenv("ZV_FAKE_JOURNAL_EXIT");
  }

  // Runs the export; what it printed on standard output.
  std::string Export() {
    testing::internal::CaptureStdout();
    diagnosis::ExportEventLogs(dir_ / "bundle");
    return testing::internal::GetCapturedStdout();
  }

  // Each "--" closes one run's arguments and opens the next list, so the list after the last "--"
  // is always empty and pop_back drops it: "a\nb\n--\nc\n--\n" gives {{a, b}, {c}}, and an empty
  // file gives no calls.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream lines(testsupport::ReadFile(dir_ / "args"));
    for (std::string line; std::getline(lines, line);) {
      if (line == "--") {
        calls.emplace_back();
      } else {
        calls.back().push_back(line);
      }
    }
    calls.pop_back();
    return calls;
  }

  fs::path dir_;
};

// Builds one journal JSON line with fixed fields and priority 4. An empty uid leaves _UID out,
// more adds fields before MESSAGE, and message goes in as raw JSON, so it may be a string, a byte
// array or null.
std::string Entry(const std::string& uid, const std::string& message, const std::string& more = "") {
  return R"({"__REALTIME_TIMESTAMP":"1700000000123456","_HOSTNAME":"host","SYSLOG_IDENTIFIER":"app","_PID":"42",)"
         R"("PRIORITY":"4","_CMDLINE":"app --token=SECRET",)" +
         (uid.empty() ? std::string() : R"("_UID":")" + uid + R"(",)") + more + R"("MESSAGE":)" + message + "}\n";
}

TEST_F(DiagnosisEventLogs, ArgumentsAndFilters) {
  const std::string me = std::to_string(getuid());
  const std::string other = std::to_string(getuid() + 1001);
  testsupport::WriteFile(dir_ / "entries",
                         Entry(me, R"("mine")") +
                         Entry(other, R"("another user's")") +
                         Entry("", R"("kernel")", R"("_TRANSPORT":"kernel",)") +
                         Entry("101", R"("a service's")") +
                         Entry(me, R"("login of mine")", R"("SYSLOG_FACILITY":"4",)") +
                         Entry("0", R"("root login")", R"("SYSLOG_FACILITY":"10",)") +
                         Entry(me, R"([98,105,110,10,97,114,121])") +
                         Entry(me, R"("two\nlines")") +
                         "not json\n" + Entry(me, R"(null)"));
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(Export(), "");
  const auto after = std::chrono::system_clock::now();

  const std::vector<std::vector<std::string>> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The export picks its start while it runs, so the check bounds it by the clock before and
  // after, 72 hours back and widened by a second: at 1,000,000 s since the epoch the argument is
  // --since=@740800.
  const auto since = [](std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() - 72 * 3600;
  };
  for (const std::vector<std::string>& call : calls) {
    ASSERT_EQ(call.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 3), (std::vector<std::string>{"--no-pager", "-o", "json"}));
    ASSERT_TRUE(call[3].starts_with("--since=@")) << call[3];
    const long long at = std::stoll(call[3].substr(9));
    EXPECT_GE(at, since(before) - 1);
    EXPECT_LE(at, since(after) + 1);
  }
  // The reader prints the same entries for both runs, so the filtering checked below is done by
  // the export itself.
  EXPECT_EQ(calls[0][4], "_UID=" + me);
  EXPECT_EQ(calls[1][4], "--system");

  // The process runs as the desktop user; root's own entries are then "mine" too.
  const std::string prefix = "2023-11-14T22:13:20.123456Z host app[42] <warning>: ";
  // Neither file has the other user's entry, the SYSLOG_FACILITY 4 and 10 entries, the non-JSON
  // line or the reader's standard error line. The kernel and UID 101 entries appear only in
  // System, a newline in a message becomes a space, and a null MESSAGE leaves the text empty.
  std::string application = prefix + "mine\n" + prefix + "bin ary\n" + prefix + "two lines\n" + prefix + "\n";
  EXPECT_EQ(testsupport::ReadFile(dir_ / "bundle" / "Application.evtx"), application);
  std::string system = prefix + "mine\n" + prefix + "kernel\n" + prefix + "a service's\n" + prefix + "bin ary\n" +
                       prefix + "two lines\n" + prefix + "\n";
  EXPECT_EQ(testsupport::ReadFile(dir_ / "bundle" / "System.evtx"), system);
  EXPECT_EQ(testsupport::ReadFile(dir_ / "bundle" / "System.evtx").find("SECRET"), std::string::npos);
}

// A reader that never stops writing: each log ends at its cap, whole lines only.
TEST_F(DiagnosisEventLogs, EachLogStopsAtItsCap) {
  EXPECT_EQ(environment.event_log_limit, uint64_t{50} << 20);
  environment.event_log_limit = 3 << 20;  // the cap's rule with less to parse
  Apply();
  const std::string entry = Entry(std::to_string(getuid()), "\"" + std::string(60000, 'm') + "\"");
  // One entry's exported line plus its newline. With every line equal, a file of whole lines has a
  // size that is a multiple of it, and stopping at the last line that fits leaves less than one
  // line under the cap.
  const uint64_t line_size = diagnosis::JournalEntryLine(entry, getuid(), true).size() + 1;
  testsupport::WriteFile(dir_ / "entries", entry);
  setenv("ZV_FAKE_JOURNAL_FOREVER", "1", 1);
  EXPECT_EQ(Export(), "");
  for (const char* name : {"Application.evtx", "System.evtx"}) {
    const uint64_t size = fs::file_size(dir_ / "bundle" / name);
    EXPECT_LE(size, environment.event_log_limit) << name;
    EXPECT_GT(size, environment.event_log_limit - line_size) << name;
    EXPECT_EQ(size % line_size, 0u) << name << ": whole lines only";
  }
}

TEST_F(DiagnosisEventLogs, FailuresPrintTheLineAndLeaveTheLogOut) {
  testsupport::WriteFile(dir_ / "entries", Entry(std::to_string(getuid()), R"("partial")"));
  setenv("ZV_FAKE_JOURNAL_EXIT", "3", 1);
  // The reader printed an entry yet exited with 3: each of the two runs prints a failure line, and
  // no log file is kept.
  EXPECT_EQ(Export(), "EvtExportLog failed for initial export with 3.\nEvtExportLog failed for initial export with 3.\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "bundle"));

  // A path with no program behind it is reported with code 2 and also leaves the bundle empty.
  environment.journalctl = dir_ / "no-journalctl";
  Apply();
  EXPECT_EQ(Export(), "EvtExportLog failed for initial export with 2.\nEvtExportLog failed for initial export with 2.\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "bundle"));
}

}  // namespace
