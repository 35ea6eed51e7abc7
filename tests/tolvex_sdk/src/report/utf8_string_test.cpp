/*
 * Checks the SDK's UTF-8 rule three ways: IsWellFormedUtf8 must agree with whether the Utf8String
 * constructor throws, a failed assignment must leave the old text intact, and NormalizeUtf8
 * converts text from a given character set.
 */
#include "tolvex_sdk/src/report/utils/utf8_string.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Tolvex {
namespace {

using namespace std::string_literals;

TEST(Utf8StringTest, WellFormednessFollowsTheSdkRule) {
  struct Case {
    const char* name;
    std::string text;
    bool well_formed;
    size_t code_points;  // when well-formed
  };
  // Case names state each rule. The s suffix keeps embedded NULs, so "a\0b" has length 3 instead
  // of ending at the NUL, and code_points is checked only for well-formed text.
  const Case cases[] = {
      {"empty", "", true, 0},
      {"ASCII with NUL", "a\0b"s, true, 3},
      {"two-byte", "\xC3\xA9", true, 1},
      {"lead byte C0 counts as two-byte", "\xC0\x80", true, 1},
      {"lead byte C1 counts as two-byte", "\xC1\xBF", true, 1},
      {"three-byte", "\xE4\xBD\xA0", true, 1},
      {"E0 needs A0-BF", "\xE0\x9F\x80", false, 0},
      {"ED A0 is a surrogate", "\xED\xA0\x80", false, 0},
      {"ED 9F is allowed", "\xED\x9F\xBF", true, 1},
      {"four-byte", "\xF0\x9F\x98\x80", true, 1},
      {"F0 needs 90-BF", "\xF0\x8F\x80\x80", false, 0},
      {"F4 needs 80-8F", "\xF4\x90\x80\x80", false, 0},
      {"F5 and above", "\xF5\x80\x80\x80", false, 0},
      {"stray continuation", "a\x80", false, 0},
      {"cut by the end", "\xE4\xBD", false, 0},
      {"mixed", "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80z", true, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWellFormedUtf8(c.text), c.well_formed) << c.name;
    if (c.well_formed) {
      EXPECT_EQ(Utf8String(c.text).length(), c.code_points) << c.name;
    } else {
      EXPECT_THROW(Utf8String{c.text}, std::invalid_argument) << c.name;
    }
  }
}

// Both str and length must keep their old values after the throw, and the exception text includes
// its trailing newline.
TEST(Utf8StringTest, FailedAssignmentKeepsTheOldContent) {
  Utf8String text("kept");
  try {
    text = "\xFF";
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid UTF-8 string\n");
  }
  EXPECT_EQ(text.str(), "kept");
  EXPECT_EQ(text.length(), 4u);
}

// UTF-8 input passes unchanged and anything else is converted from codeset; bad bytes are replaced
// one by one, output ends at a NUL, and an empty result or unknown set yields the fixed "Invalid
// UTF-8 String" text.
TEST(Utf8StringTest, NormalizeConvertsWhatIsNotUtf8FromTheCharacterSet) {
  struct Case {
    const char* name;
    std::string value;
    const char* codeset;
    std::string expected;
  };
  const Case cases[] = {
      {"empty stays empty", "", "ISO-8859-1", ""},
      {"UTF-8 passes unchanged", "caf\xC3\xA9", "ISO-8859-1", "caf\xC3\xA9"},
      {"Latin-1 text", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
      {"GBK text", "\xC4\xE3\xBA\xC3", "GBK", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"damaged UTF-8 in a UTF-8 locale", "ab\xFF" "c", "UTF-8", "ab\xEF\xBF\xBD" "c"},
      {"cut UTF-8 at the end", "ab\xE4\xBD", "UTF-8", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high bytes in an ASCII locale", "a\x80", "ANSI_X3.4-1968", "a\xEF\xBF\xBD"},
      {"converted text ends at its NUL", "ab\0\xFF"s, "ISO-8859-1", "ab"},
      {"nothing left before the NUL", "\0\xFF"s, "ISO-8859-1", "Invalid UTF-8 String"},
      {"unknown character set", "\xFF", "NO-SUCH-CHARSET", "Invalid UTF-8 String"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeUtf8(c.value, c.codeset), c.expected) << c.name;
}

}  // namespace
}  // namespace Tolvex
