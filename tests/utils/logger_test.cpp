/*
 * Checks the logger end to end by reading back the files it writes. Each log is a file named after
 * Open's argument in the Corvane/Zerivivo folder of the private temporary directory, framed by
 * start and end banners, with one time-stamped line per call carrying thread id, process id and
 * function name. The member Log takes the format, then the function name and thread id to show,
 * then the format's arguments; the free Log takes only the format and fills in the calling
 * function itself. Calls before Open or after Close are dropped before any formatting, which the
 * Probe counter shows. Later tests cover appending, many threads, planted links, blocked paths and
 * the time stamp.
 */
#include "utils/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/fs/locations.h"
#include "tests/support/files.h"
#include "tests/support/scoped_variable.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// Counts how often it is formatted, to show that dropped calls format nothing.
struct Probe {
  // Shared by all tests and never reset: it stays 0 only because no test lets a Probe reach the
  // formatter.
  static inline std::atomic<int> formatted{0};
};

}  // namespace

// Lets a Probe be passed to Log like any argument; each real formatting bumps the counter and
// prints probe.
template <>
struct fmt::formatter<Probe> : fmt::formatter<std::string_view> {
  auto format(const Probe&, fmt::format_context& ctx) const {
    ++Probe::formatted;
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace {

fs::path LogFolder() { return *platform::fs::PrivateTempDir() / "Corvane" / "Zerivivo"; }

// Regex for the fixed-width stamp, such as [03-05 09:07:02.004] followed by a space, as
// FormatLogTime writes it.
const std::string kStamp = R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
const std::string kRule(65, '=');

// Regex for everything before a message: stamp, [thread.process], [function], colon and space. The
// thread is the calling one, so it fits only lines logged from the test's own thread.
std::string LinePrefix(const std::string& function) {
  return kStamp + R"(\[)" + std::to_string(gettid()) + R"(\.)" + std::to_string(getpid()) + R"(\]\[)" + function +
         R"(\]: )";
}

TEST(Logger, WritesBannersAndLinesInTheExactFormat) {
  {
    Logger logger;
    logger.Open("format");
    // Initialize is the function name and gettid() the thread id shown; only the last two
    // arguments fill the format.
    logger.Log("[cmd]: {} {}", "Initialize", gettid(), std::string("--mode 1"), 7);
    logger.Close();
    EXPECT_EQ(logger.path(), LogFolder() / "format.log");
  }
  // Whole-file match: two line breaks, a 65-character rule, the start banner, the one line, the
  // end banner and a closing rule. The stamp's trailing space plus the banner's own leading space
  // make two spaces.
  const std::string expected = "\n\n" + kRule + "\n" + kStamp + " log start\n" + LinePrefix("Initialize") +
                               R"(\[cmd\]: --mode 1 7\n)" + kStamp + " log end\n" + kRule + "\n";
  EXPECT_TRUE(std::regex_match(ReadFile(LogFolder() / "format.log"), std::regex(expected)))
      << ReadFile(LogFolder() / "format.log");
}

TEST(Logger, FreeLogShowsTheBareCallingFunction) {
  Logger& logger = Logger::Instance();
  logger.Open("calls");
  // Even with no arguments the text goes through the formatter, so doubled braces come out single.
  Log("no arguments {{kept}}");
  Log("first line\nsecond line {}", 5u);
  // Inside a lambda the shown function is operator(), not the enclosing test.
  [] { Log("from a lambda"); }();
  int value = 3;
  // Pointers print as 0x followed by lowercase hex digits.
  Log("Crash!!!, exception code: {}, exception address: {}", value, reinterpret_cast<const void*>(0xABCDEF));
  logger.Close();
  Log("after close {}", Probe{});  // dropped
  EXPECT_EQ(Probe::formatted, 0);

  const std::string text = ReadFile(logger.path());
  const std::string body = LinePrefix("TestBody") + R"(no arguments \{kept\}\n)" + LinePrefix("TestBody") +
                           R"(first line\nsecond line 5\n)" + LinePrefix(R"(operator\(\))") + R"(from a lambda\n)" +
                           LinePrefix("TestBody") +
                           R"(Crash!!!, exception code: 3, exception address: 0xabcdef\n)";
  EXPECT_TRUE(std::regex_search(text, std::regex(body))) << text;
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST(Logger, DropsCallsBeforeOpenWithoutFormatting) {
  Logger logger;
  // Formatting is skipped entirely, not just the write, so the Probe's counter stays 0.
  logger.Log("before {}", "f", 1, Probe{});
  logger.WriteRaw("raw before");
  EXPECT_EQ(Probe::formatted, 0);
  logger.Open("before");
  logger.Close();
  EXPECT_EQ(ReadFile(logger.path()).find("before"), std::string::npos);
}

TEST(Logger, SecondRunAppendsAfterTwoLineBreaks) {
  for (int run = 0; run < 2; ++run) {
    Logger logger;
    logger.Open("append");
    logger.Log("run {}", "f", 1, run);
    logger.Close();
  }
  const std::string text = ReadFile(LogFolder() / "append.log");
  // Thread id 1 was passed explicitly, so the prefix is matched as [1.<pid>]. Each run opens with
  // its own two line breaks, which follow the previous run's closing rule and newline.
  const std::string run = "\n\n" + kRule + "\n" + kStamp + " log start\n" + kStamp + R"(\[1\.\d+\]\[f\]: run \d\n)" +
                          kStamp + " log end\n" + kRule;
  EXPECT_TRUE(std::regex_match(text, std::regex(run + "\n" + run + "\n"))) << text;
}

TEST(Logger, LinesFromManyThreadsAreAllWrittenInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  Logger logger;
  logger.Open("threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) logger.Log("t{} n{}", "worker", CurrentThreadId(), t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  logger.Close();

  std::ifstream in(logger.path());
  std::vector<int> next(kThreads, 0);
  std::string line, last_stamp;
  // The 18 characters inside the brackets are the stamp's month, day and time with milliseconds.
  // Banner lines do not match and are skipped.
  const std::regex pattern(R"((\[.{18}\]) \[\d+\.\d+\]\[worker\]: t(\d+) n(\d+))");
  int seen = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    const int t = std::stoi(m[2]);
    EXPECT_EQ(std::stoi(m[3]), next[t]++) << line;
    // Plain string comparison orders the stamps because every field is zero-padded and of fixed
    // width. The empty starting value sorts before any stamp.
    EXPECT_LE(last_stamp, m[1].str()) << "time stamps out of order";
    last_stamp = m[1];
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kLines);
}

TEST(Logger, DestroyingAnOpenLoggerClosesItCleanly) {
  fs::path path;
  {
    Logger logger;
    logger.Open("unclosed");
    logger.Log("last words", "f", 1);
    path = logger.path();
  }
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("last words\n"), std::string::npos);
  // The destructor must have written the end banner followed by the rule.
  EXPECT_NE(text.find(" log end\n" + kRule), std::string::npos);
}

TEST(Logger, DoesNotFollowALinkPlantedAtItsPath) {
  const fs::path target = platform::fs::UnderRoot("/victim.txt");
  std::ofstream(target) << "untouched";
  fs::create_directories(LogFolder());
  fs::create_symlink(target, LogFolder() / "planted.log");

  Logger logger;
  logger.Open("planted");
  logger.Log("secret", "f", 1);
  logger.Close();
  // Opening the log does not follow the link, so its target keeps its content.
  EXPECT_EQ(ReadFile(target), "untouched");
}

TEST(Logger, ReplacesAFileStandingWhereItsFolderGoes) {
  const fs::path corvane = *platform::fs::PrivateTempDir() / "Corvane";
  fs::remove_all(corvane);
  std::ofstream(corvane) << "not a folder";

  Logger logger;
  logger.Open("refolder");
  logger.Close();
  EXPECT_TRUE(fs::is_directory(corvane));
  EXPECT_NE(ReadFile(logger.path()).find("log start"), std::string::npos);
}

// The run goes on without its log, and says so once on standard error with the path and why.
TEST(Logger, ALogThatCannotBeOpenedIsNamedOnStandardError) {
  fs::create_directories(LogFolder() / "taken.log");  // a folder where the file goes
  testing::internal::CaptureStderr();
  {
    Logger logger;
    logger.Open("taken");
    logger.Log("lost", "f", 1);
    logger.Close();
  }
  // EISDIR is what opening a folder as a file reports; the message is one line naming the path and
  // the reason.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot open the log " + (LogFolder() / "taken.log").string() + ": " + std::strerror(EISDIR) + "\n");

  // No private temporary folder: a file stands where its parent goes.
  std::ofstream(platform::fs::UnderRoot("/not-a-folder")) << "file";
  const testsupport::ScopedVariable tmpdir("TMPDIR", "/not-a-folder");
  // Computed while TMPDIR still points at the file, so it matches the path the logger tried.
  const fs::path temp = platform::fs::PrivateTempDirPath();
  testing::internal::CaptureStderr();
  {
    Logger logger;
    logger.Open("homeless");
    logger.Close();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot open the log " + (temp / "Corvane/Zerivivo/homeless.log").string() +
                ": no private temporary folder at " + temp.string() + "\n");
}

TEST(LogTime, ThreeDigitMillisecondsAndFixedWidth) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  // Months count from zero, so 2 prints as 03. tm_isdst -1 lets mktime decide daylight saving, so
  // the local time comes back unchanged when formatted.
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 2;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(4);
  EXPECT_EQ(FormatLogTime(when), "[03-05 09:07:02.004] ");
  // One bracket, 18 stamp characters, a bracket and a space make 21 for any time.
  EXPECT_EQ(FormatLogTime().size(), 21u);
}

}  // namespace
