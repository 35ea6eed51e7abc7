// The header rules of the WinHTTP client: the ATL-syntax search, the fields taken from a header
// block, and TrimString.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/impl/http/header_match.h"

namespace {

// Checks three helpers from header_match.h with table-driven cases: ExtractHeaderFields pulls
// charset, content length, location and cookies out of a raw header block; MatchFirstGroup runs a
// pattern over a text and collects what its braced group captures at each match; TrimString strips
// a set of characters from both ends. Each test loops over its table under SCOPED_TRACE, so a
// failure names its row, and compares every output against the expected one. The tables pin down
// edge behaviour: a Content-Length too large for 64 bits gives no length, header names match only
// in their exact case, and cookies that differ only in case are kept once.
TEST(HeaderFieldsTest, EachFieldIsTakenFromTheBlockByItsCaseSensitiveRule) {
  struct Case {
    std::string name;
    std::string block;
    http::HeaderFields expected;
  };
  const std::vector<Case> cases = {
      {"charset and length", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GB_2312-80\r\nContent-Length: 42\r\n\r\n",
       {.charset = "GB_2312-80", .content_length = 42}},
      {"length past 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n", {.content_length = 3221225472u}},
      {"length past 64 bits counts as none", "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789012345\r\n\r\n",
       {}},
      {"lower-case name is not matched", "HTTP/1.1 200 OK\r\ncontent-length: 42\r\n\r\n", {}},
      {"location digits", "HTTP/1.1 302 Found\r\nLocation: 12345/next\r\n\r\n", {.location = "12345"}},
      {"location without leading digits", "HTTP/1.1 302 Found\r\nLocation: https://x.invalid/\r\n\r\n", {}},
      {"cookies distinct without regard to case",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie:\t b=2\r\nSet-Cookie: A=1\r\n\r\n", {.cookies = "a=1; b=2;"}},
      {"a cookie ending in a semicolon", "HTTP/1.1 200 OK\r\nSet-Cookie: id=7; path=/;\r\n\r\n",
       {.cookies = "id=7; path=/;"}},
      {"nothing to take", "HTTP/1.1 204 No Content\r\n\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::HeaderFields fields = http::ExtractHeaderFields(c.block);
    EXPECT_EQ(fields.charset, c.expected.charset);
    EXPECT_EQ(fields.content_length, c.expected.content_length);
    EXPECT_EQ(fields.location, c.expected.location);
    EXPECT_EQ(fields.cookies, c.expected.cookies);
  }
}

// An unclosed brace or bracket, an unknown escape, an empty pattern or an empty text makes the
// call return false with nothing found. A pattern that parses but never matches, such as the
// lower-case group against upper-case text, still returns true with an empty list.
TEST(MatchFirstGroupTest, SearchesOnFromEachMatchAndRefusesWhatItCannotParse) {
  struct Case {
    std::string pattern;
    std::string text;
    bool result;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"{[0-9]+}", "a1b22c1d", true, {"1", "22"}},
      {"x\\b+{\\d+}\\n", "x \t12\rx 3\nx 4", true, {"12", "3"}},
      {"{<html>}", "<HTML>", true, {}},
      {"(ab)+{c*?}d", "ababcd", true, {"c"}},
      {"{a\\.b}", "a.b axb", true, {"a.b"}},
      {"{[0-9]+", "1", false, {}},
      {"[0-9", "1", false, {}},
      {"{\\q}", "\"x\"", false, {}},
      {"", "text", false, {}},
      {"{a}", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " in " + c.text);
    // Seeded with a leftover entry, so each case also proves that the call empties the output
    // vector, even when it returns false.
    std::vector<std::string> found{"left over"};
    EXPECT_EQ(http::MatchFirstGroup(c.pattern, c.text, found), c.result);
    EXPECT_EQ(found, c.found);
  }
}

TEST(TrimStringTest, DropsLeadingAndTrailingCharactersOfTheSet) {
  struct Case {
    std::string text;
    std::string set;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  a b \t", " \t", "a b"}, {"xxyx", "xy", ""}, {"", " ", ""}, {"abc", "", "abc"}, {";a;", ";", "a"},
  };
  // A set covering the whole text leaves an empty string, an empty set leaves the text as it was,
  // and only the two ends are trimmed.
  for (const Case& c : cases) EXPECT_EQ(http::TrimString(c.text, c.set), c.expected) << "[" << c.text << "]";
}

}  // namespace
