#include "utils/peer_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using utils::kPeerTextLimit;
using utils::PeerText;

// A text from another process as a log line shows it: short ones whole, long ones cut at a
// character with their size, never more than the limit of their bytes, always valid UTF-8 on one
// line.
TEST(PeerText, ShowsAtMostTheLimitOnOneLine) {
  const std::string han = "\xE4\xB8\xAD";  // three bytes
  // 85 characters of three bytes fill 255 bytes: the 86th would cross the limit.
  std::string hans;
  for (int i = 0; i < 100; ++i) hans += han;
  std::string hans_shown;
  for (int i = 0; i < 85; ++i) hans_shown += han;
  const std::string mib(1 << 20, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "app_downloading", "app_downloading"},
      {"at the limit", std::string(kPeerTextLimit, 'a'), std::string(kPeerTextLimit, 'a')},
      {"one byte over", std::string(kPeerTextLimit + 1, 'a'),
       std::string(kPeerTextLimit, 'a') + "... (" + std::to_string(kPeerTextLimit + 1) + " bytes)"},
      {"a MiB", mib, std::string(kPeerTextLimit, 'x') + "... (1048576 bytes)"},
      {"cut before a character that does not fit", hans, hans_shown + "... (300 bytes)"},
      {"a character across the limit", std::string(kPeerTextLimit - 1, 'a') + han,
       std::string(kPeerTextLimit - 1, 'a') + "... (258 bytes)"},
      {"line breaks and controls", "a\nb\r\x1b[2Jc\x7f", "a\\x0ab\\x0d\\x1b[2Jc\\x7f"},
      {"escapes count towards the limit", std::string(100, '\n'),
       [] {
         std::string shown;
         for (int i = 0; i < 64; ++i) shown += "\\x0a";
         return shown + "... (100 bytes)";
       }()},
      {"malformed bytes", "a\xFF\xC0z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = PeerText(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
  }
}

// The first lines of a kind are written as they are; after them only every 1000th, which says
// how many came. Counting holds when the lines come from many threads at once.
TEST(PeerLineCount, WritesTheFirstLinesThenACountPerThousand) {
  utils::PeerLineCount count;
  constexpr int kThreads = 8;
  constexpr int kEach = 1250;  // 10,000 lines in all
  std::vector<std::vector<std::string>> written(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        if (std::optional<std::string> note = count.Next()) written[t].push_back(*note);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> notes;
  for (const auto& lines : written) notes.insert(notes.end(), lines.begin(), lines.end());
  std::sort(notes.begin(), notes.end());
  std::vector<std::string> expected(utils::PeerLineCount::kFirstLines, "");
  for (int n = 1000; n <= 10000; n += 1000) {
    expected.push_back(" [" + std::to_string(n) + " so far, one in 1000 logged]");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(notes, expected);
}

}  // namespace
