#include "platform/sysinfo/command_lines.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace platform::sysinfo {
namespace {

using namespace std::chrono_literals;

// Limit for commands that end by themselves: never reached unless something is broken.
constexpr auto kLongLimit = 60s;

const std::string kHelper = ZV_OUTPUT_HELPER_PATH;

struct LineRun {
  StreamedCommandResult result;
  std::vector<std::string> lines;
};

LineRun Collect(const std::vector<std::string>& args, size_t max_line, size_t stop_after = SIZE_MAX,
            std::chrono::milliseconds limit = kLongLimit) {
  LineRun run;
  run.result = RunCommandLines(kHelper, args, limit, max_line, [&](std::string_view line) {
    run.lines.emplace_back(line);
    return run.lines.size() < stop_after;
  });
  return run;
}

TEST(RunCommandLinesTest, SplitsStandardOutputIntoLines) {
  // A line far longer than a pipe's buffer arrives in many reads; standard error is not read.
  const std::string long_line(100000, 'x');
  const LineRun run = Collect({"--text", "one\n\nthree\n", "--err", "on stderr\n", "--text", long_line + "\n",
                           "--text", "last without feed", "--exit", "4"},
                          1 << 20);
  EXPECT_EQ(run.result.error, 0);
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_FALSE(run.result.stopped);
  EXPECT_EQ(run.result.exit_code, 4);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "", "three", long_line, "last without feed"}));
}

TEST(RunCommandLinesTest, DropsOverlongLinesWhole) {
  const LineRun run = Collect({"--text", "short\n" + std::string(101, 'y') + "\nafter\n" + std::string(100, 'z')}, 100);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"short", "after", std::string(100, 'z')}));
  const LineRun unterminated = Collect({"--text", "ok\n" + std::string(100000, 'y')}, 100);
  EXPECT_EQ(unterminated.lines, std::vector<std::string>{"ok"});
}

TEST(RunCommandLinesTest, StopOrTimeOutKillsTheProgram) {
  const LineRun stopped = Collect({"--text", "a\nb\nc\n", "--hang"}, 100, /*stop_after=*/2);
  EXPECT_TRUE(stopped.result.stopped);
  EXPECT_FALSE(stopped.result.timed_out);
  EXPECT_EQ(stopped.result.exit_code, 128 + SIGKILL);
  EXPECT_EQ(stopped.lines, (std::vector<std::string>{"a", "b"}));

  // Output held open: the reading stops at the time-out. Whether the line came before it depends
  // on how fast the program started; lines reach the reader while the program runs (above).
  const LineRun hanging = Collect({"--text", "a\n", "--hang"}, 100, SIZE_MAX, 300ms);
  EXPECT_TRUE(hanging.result.timed_out);
  EXPECT_EQ(hanging.result.exit_code, 128 + SIGKILL);
  EXPECT_TRUE(hanging.lines.empty() || hanging.lines == std::vector<std::string>{"a"}) << hanging.lines.size();

  // Output closed early, but the program goes on: still ended at the time-out.
  const LineRun closed = Collect({"--close", "--hang"}, 100, SIZE_MAX, 300ms);
  EXPECT_TRUE(closed.result.timed_out);
  EXPECT_EQ(closed.result.exit_code, 128 + SIGKILL);
}

TEST(RunCommandLinesTest, ProgramsThatCannotStart) {
  EXPECT_EQ(RunCommandLines("/no/such/program", {}, kLongLimit, 100, [](std::string_view) { return true; }).error, ENOENT);
  EXPECT_EQ(RunCommandLines("zv_output_helper", {}, kLongLimit, 100, [](std::string_view) { return true; }).error, EINVAL);
}

}  // namespace
}  // namespace platform::sysinfo
