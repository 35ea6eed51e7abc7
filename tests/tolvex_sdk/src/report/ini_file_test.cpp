/*
 * Checks the INI reader and editor: section and key lookups ignore case and surrounding blanks, a
 * key with nothing after '=' reads as empty, Set keeps comments and stray lines as they were, and
 * LeadingInteger clamps numbers out of range.
 */
#include "tolvex_sdk/src/report/utils/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Tolvex {
namespace {

TEST(IniFileTest, ReadsSectionsAndKeysWithoutCaseOrBlanks) {
  const IniFile ini("[Profile]\r\n config1 = abc \r\nCONFIG2=\r\n[other]\nlogid=7\n");
  EXPECT_EQ(ini.Get("profile", "Config1"), "abc");
  EXPECT_EQ(ini.Get("Profile", "config2"), "");
  EXPECT_EQ(ini.Get("Other", "LOGID"), "7");
  // A key is looked up only in its own section, so logid under [other] is not seen from [Profile].
  EXPECT_EQ(ini.Get("Profile", "logid"), std::nullopt);
  EXPECT_EQ(ini.Get("missing", "config1"), std::nullopt);
}

TEST(IniFileTest, SetReplacesOrAddsAndKeepsEverythingElse) {
  IniFile ini("; made by hand\r\n[a.exe]\r\nlogid=4\r\nnote\r\n[b.exe]\r\nlogid=9\r\n");
  ini.Set("A.EXE", "logid", "5");
  ini.Set("b.exe", "extra", "x");
  ini.Set("c.exe", "logid", "1");
  // A new key goes at the end of its section, a new section at the end of the file, both with
  // CRLF.
  EXPECT_EQ(ini.Text(),
            "; made by hand\r\n[a.exe]\r\nlogid=5\r\nnote\r\n[b.exe]\r\nlogid=9\r\nextra=x\r\n[c.exe]\r\nlogid=1\r\n");
  EXPECT_EQ(IniFile(ini.Text()).Get("c.exe", "logid"), "1");
}

TEST(IniFileTest, LeadingIntegerReadsNumbersAsTheProfileFunctionsDo) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"  17abc", 17},
      {"-3", -3},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace Tolvex
