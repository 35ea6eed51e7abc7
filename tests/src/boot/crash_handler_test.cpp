/*
 * Tests the crash line and the fatal-signal handling. FormatCrashLine is checked directly: fixed
 * stamps with offsets, negative times, a leap day, the C library's dates across centuries, and a
 * buffer too small. A helper program is then crashed three ways with TZ set to UTC+5:45. Each run
 * must die by its signal, or under a sanitizer at least end nonzero. Its log must hold one crash
 * line in the logger's format, stamped in the same zone as the nearest earlier stamped line.
 */
#include "src/boot/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Fixes the process and thread ids at 4321 and 1234, which appear as "[4321.1234]". The string is
// cut to the length the formatter returns.
std::string Format(int signal, const void* address, time_t seconds, long nanoseconds, long offset) {
  char buffer[256];
  const size_t length = FormatCrashLine(buffer, sizeof buffer, signal, address, timespec{seconds, nanoseconds},
                                        offset, 4321, 1234);
  return std::string(buffer, length);
}

TEST(CrashHandler, LineIsTheLoggersFormatInTheGivenOffset) {
  // 2026-12-13 01:02:03.045 UTC
  const time_t t = 1797123723;
  const std::string tail = "] [4321.1234][ExceptionHandler]: Crash!!!, exception code: 11, exception address: 0x0\n";
  // 45,999,999 ns prints as .045, so milliseconds are cut, not rounded.
  EXPECT_EQ(Format(SIGSEGV, nullptr, t, 45'999'999, 0), "[12-13 01:02:03.045" + tail);
  EXPECT_EQ(Format(SIGSEGV, nullptr, t, 0, 5 * 3600 + 45 * 60), "[12-13 06:47:03.000" + tail);
  // A negative offset can cross midnight back into the day before, here 12-12.
  EXPECT_EQ(Format(SIGSEGV, nullptr, t, 0, -2 * 3600), "[12-12 23:02:03.000" + tail);
  // The exception code is the signal number (SIGFPE is 8), and the address is printed in
  // lower-case hex without padding.
  EXPECT_EQ(Format(SIGFPE, reinterpret_cast<const void*>(0xdeadbeefULL), 0, 0, 0),
            "[01-01 00:00:00.000] [4321.1234][ExceptionHandler]: Crash!!!, exception code: 8, exception address: "
            "0xdeadbeef\n");
  EXPECT_EQ(Format(SIGSEGV, nullptr, 1709164800, 0, 0).substr(0, 20), "[02-29 00:00:00.000]");  // 2024, leap day
  // One second before the epoch prints as the last second of the year before.
  EXPECT_EQ(Format(SIGSEGV, nullptr, -1, 0, 0).substr(0, 20), "[12-31 23:59:59.000]");

  // Across some centuries the date and time agree with the C library's.
  for (time_t seconds = -4'000'000'000; seconds < 8'000'000'000; seconds += 86'399'977) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char expected[32];
    std::strftime(expected, sizeof expected, "[%m-%d %H:%M:%S", &utc);
    // Fifteen characters cover "[MM-DD hh:mm:ss", leaving the milliseconds out.
    EXPECT_EQ(Format(SIGSEGV, nullptr, seconds, 0, 0).substr(0, 15), expected) << seconds;
  }
  // A buffer too small is filled, never overrun.
  char small[8] = {};
  // The return value is capped at the buffer's size, 8, rather than the length the full line would
  // need.
  EXPECT_EQ(FormatCrashLine(small, sizeof small, 11, nullptr, timespec{t, 0}, 0, 1, 1), sizeof small);
}

struct Crash {
  const char* mode;
  int signal;
};

// Minutes since the start of the year of a "[MM-DD hh:mm" stamp (months counted as 31 days:
// only differences of neighbouring stamps are compared).
long StampMinutes(const std::smatch& match) {
  // For "[12-13 06:47": ((12 × 31 + 13) × 24 + 6) × 60 + 47 = 554807.
  return ((std::stol(match[1]) * 31 + std::stol(match[2])) * 24 + std::stol(match[3])) * 60 + std::stol(match[4]);
}

TEST(CrashHandler, FatalSignalsAreLoggedOnceAndStillKill) {
  const Crash crashes[] = {{"null", SIGSEGV}, {"abort", SIGABRT}, {"recursion", SIGSEGV}};
  // Captures the month, day, hour and minute of a stamp at the start of a line.
  const std::regex stamp(R"(^\[(\d\d)-(\d\d) (\d\d):(\d\d):\d\d\.\d{3}\] )");
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.mode);
    const std::string name = std::string("crash_") + crash.mode;
    const fs::path err = testsupport::MakeTestDir(name) / "stderr";
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0);
    platform::process::StartOptions options;
    // In POSIX form "XYZ-5:45" means 5:45 east of UTC.
    options.environment = {{"TZ", "XYZ-5:45"}};
    options.stderr_fd = err_fd;
    const auto started = platform::process::Start(ZV_CRASH_HELPER, {name, crash.mode}, options);
    ::close(err_fd);
    ASSERT_TRUE(started.child.valid()) << started.error;
    const std::optional<int> status = started.child.WaitFor(std::chrono::minutes(2));
    ASSERT_TRUE(status.has_value());
    const std::string report = testsupport::ReadFile(err);
#ifdef ZV_SANITIZE
    // The sanitizer reports some of them itself, then aborts.
    if (report.find("ERROR: AddressSanitizer") != std::string::npos) {
      EXPECT_NE(*status, 0);
    } else {
      // An exit status of 128 plus the signal shows the handler let the signal still kill the
      // process.
      EXPECT_EQ(*status, 128 + crash.signal) << report;
    }
#else
    EXPECT_EQ(*status, 128 + crash.signal) << report;
#endif

    const std::string log =
        testsupport::ReadFile(*platform::fs::PrivateTempDir() / "Corvane" / "Zerivivo" / (name + ".log"));
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    // The first and last matches coincide only if there is at most one crash line; none at all is
    // caught just below.
    EXPECT_EQ(log.find("Crash!!!"), log.rfind("Crash!!!")) << "one line";
    const auto crash_line = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return line.find("Crash!!!") != std::string::npos; });
    ASSERT_NE(crash_line, lines.end()) << log;
    const std::string& line = *crash_line;
    // The nearest line before it with a time stamp (the log's own banners have one too).
    const auto stamped_before = std::find_if(std::make_reverse_iterator(crash_line), lines.rend(),
                                             [&stamp](const std::string& l) { return std::regex_search(l, stamp); });
    ASSERT_NE(stamped_before, lines.rend()) << log;
    const std::string& before = *stamped_before;
    // The pid appears twice, as process and thread, because the helper crashes on its main thread.
    const std::regex expected(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[)" +
                              std::to_string(started.child.pid()) + R"(\.)" + std::to_string(started.child.pid()) +
                              R"(\]\[ExceptionHandler\]: Crash!!!, exception code: )" +
                              std::to_string(crash.signal) + R"(, exception address: 0x[0-9a-f]+$)");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    if (std::string(crash.mode) == "null") {
      EXPECT_TRUE(line.ends_with("exception address: 0x0")) << line;
    }

    // The stamp is in the zone the log's other lines use (UTC+5:45), not UTC.
    std::smatch crash_stamp;
    std::smatch before_stamp;
    ASSERT_TRUE(std::regex_search(line, crash_stamp, stamp));
    ASSERT_TRUE(std::regex_search(before, before_stamp, stamp)) << before;
    // Local stamps and UTC stamps would be 345 minutes apart; a gap of 0 or 1 minute shows the
    // crash line uses the local zone.
    const long apart = StampMinutes(crash_stamp) - StampMinutes(before_stamp);
    EXPECT_TRUE(apart >= 0 && apart <= 1) << before << "\n" << line;
  }
}

}  // namespace
