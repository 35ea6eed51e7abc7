#include "platform/sysinfo/command.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/sandbox.h"

namespace platform::sysinfo {
namespace {

using namespace std::chrono_literals;

// Limit for commands that end by themselves: never reached unless something is broken.
constexpr auto kLongLimit = 60s;

const std::string kHelper = ZV_OUTPUT_HELPER_PATH;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(RunCommandTest, KeepsEveryByteOfLargeOutputWithNulsAndStandardError) {
  // Far more than a pipe holds, so the program can only finish while we read.
  const size_t size = 8u << 20;
  const CommandResult result = RunCommand(kHelper, {"--text", "head", "--out", std::to_string(size), "--err",
                                                    "on stderr", "--exit", "3"},
                                          kLongLimit);
  EXPECT_EQ(result.error, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 3);
  ASSERT_EQ(result.output.size(), 4 + size + 9);
  EXPECT_TRUE(result.output == "head" + Pattern(size) + "on stderr") << "output differs";
}

TEST(RunCommandTest, KeepsNoMoreThanItsCapOfOutput) {
  // The program writes beyond the cap and ends: it was read to its end, the first bytes kept.
  const size_t size = kMaxCommandOutput + (4u << 20);
  const CommandResult result = RunCommand(kHelper, {"--out", std::to_string(size), "--exit", "5"}, kLongLimit);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_TRUE(result.truncated);
  ASSERT_EQ(result.output.size(), kMaxCommandOutput);
  EXPECT_TRUE(result.output == Pattern(kMaxCommandOutput)) << "output differs";

  // A program that never stops writing ends at the time-out, its output held under the cap.
  const CommandResult endless = RunCommand("/usr/bin/yes", {}, 2s);
  EXPECT_TRUE(endless.timed_out);
  EXPECT_LE(endless.output.size(), kMaxCommandOutput);
  EXPECT_EQ(endless.output.size() == kMaxCommandOutput, endless.truncated);

  EXPECT_FALSE(RunCommand(kHelper, {"--out", std::to_string(kMaxCommandOutput)}, kLongLimit).truncated);
}

TEST(RunCommandTest, ArgumentsArePassedWithoutAShell) {
  const CommandResult result = RunCommand(kHelper, {"--text", "$HOME; echo `id` \"q\" *"}, kLongLimit);
  EXPECT_EQ(result.output, "$HOME; echo `id` \"q\" *");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunCommandTest, ProgramsThatCannotStart) {
  const std::filesystem::path dir = testsupport::MakeTestDir("run-command");
  struct Case {
    const char* name;
    std::filesystem::path program;
    int error;
  };
  const Case cases[] = {
      {"missing program", dir / "no-such-program", ENOENT},
      {"relative path", "zv_output_helper", EINVAL},
      {"bare name that PATH would find", "true", EINVAL},
      {"folder", dir, EACCES},
  };
  for (const Case& c : cases) {
    const CommandResult result = RunCommand(c.program, {}, kLongLimit);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.output, "") << c.name;
  }
}

TEST(RunCommandTest, ProgramThatOutlivesTheTimeOutIsKilled) {
  // Output closed, then the program waits: what it wrote is all there. The time-out leaves the
  // program ample time to start and write, however slow the machine.
  CommandResult result = RunCommand(kHelper, {"--text", "partial", "--close", "--hang"}, 3s);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
  EXPECT_EQ(result.output, "partial");

  // Output held open: the reading stops at the time-out too. How much of the text arrived
  // before then depends on how fast the program started.
  result = RunCommand(kHelper, {"--text", "partial", "--hang"}, 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
  EXPECT_EQ(std::string("partial").rfind(result.output, 0), 0u) << result.output;
}

}  // namespace
}  // namespace platform::sysinfo
