/*
 * Pins the text helpers, each over a table of inputs with a label printed on failure. They cover
 * conversion between UTF-8, UTF-16 and wide strings, with U+FFFD for malformed input, and narrow
 * conversion that depends on the locale. They also cover hex encoding, substring replacement,
 * case-insensitive search that folds only ASCII, and percent-encoding of URLs.
 */
#include "utils/text.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>

namespace {

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::wstring wide;
};

// UTF-8 in, code points out; malformed sequences become one U+FFFD per maximal bad prefix.
TEST(TextConversion, Utf8ToWideTable) {
  // Overlong, surrogate and out-of-range encodings give one U+FFFD per byte, because none of their
  // prefixes can start a valid sequence. A valid but truncated prefix such as E4 B8 gives a single
  // U+FFFD.
  const Utf8Case cases[] = {
      {"empty", "", L""},
      {"ascii", "abc", L"abc"},
      {"two-byte", "\xC3\xA4", L"\u00E4"},
      {"three-byte", "\xE4\xB8\xAD", L"\u4E2D"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"lone continuation byte", "a\x80z", L"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE4\xB8", L"a\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98z", L"\uFFFDz"},
      {"invalid lead bytes", "\xFE\xFF", L"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::Utf8ToWide(c.utf8), c.wide) << c.what;
}

TEST(TextConversion, WideToUtf8Table) {
  // Wide strings may hold UTF-16 surrogate pairs, which are joined into one code point. Unpaired
  // surrogates and values above U+10FFFF each become EF BF BD.
  const Utf8Case cases[] = {
      {"empty", "", L""},
      {"mixed", "a\xC3\xA4\xE4\xB8\xAD", L"a\u00E4\u4E2D"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"surrogate pair held as two units", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"lone high surrogate", "a\xEF\xBF\xBD", std::wstring{L'a', wchar_t(0xD83D)}},
      {"lone low surrogate", "\xEF\xBF\xBDz", std::wstring{wchar_t(0xDE00), L'z'}},
      {"past U+10FFFF", "\xEF\xBF\xBD", std::wstring(1, wchar_t(0x110000))},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::WideToUtf8(c.wide), c.utf8) << c.what;
}

TEST(TextConversion, RoundTripsOutsideTheBasicPlane) {
  // F4 8F BF BF is U+10FFFF, so the round trip reaches the highest code point as well as U+1F600.
  const std::string text = "x\xF0\x9F\x98\x80y\xF4\x8F\xBF\xBF\xE4\xB8\xAD";
  EXPECT_EQ(utils::WideToUtf8(utils::Utf8ToWide(text)), text);

  const std::wstring wide = utils::Utf8ToWide(text);
  const std::u16string utf16 = utils::WideToUtf16(wide);
  // Code points above U+FFFF become surrogate pairs in UTF-16.
  EXPECT_EQ(utf16, u"x\U0001F600y\U0010FFFF\u4E2D");
  EXPECT_EQ(utils::Utf16ToWide(utf16), wide);
}

TEST(TextConversion, Utf16LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(utils::Utf16ToWide(std::u16string{u'a', char16_t(0xDC00), char16_t(0xD800)}), L"a\uFFFD\uFFFD");
  EXPECT_EQ(utils::WideToUtf16(std::wstring{wchar_t(0xDFFF)}), u"\uFFFD");
}

TEST(TextConversion, WideToAnsiFollowsTheLocaleCharacterSet) {
  const std::wstring text = L"a\u00E4\u4E2D";

  // setlocale changes the whole process, so the test sets LC_CTYPE itself before each check.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(utils::WideToAnsi(text), utils::WideToUtf8(text));

  // The plain C locale has only ASCII: what it lacks becomes the default character.
  std::setlocale(LC_CTYPE, "C");
  // Each of the two non-ASCII characters becomes one '?'.
  EXPECT_EQ(utils::WideToAnsi(text), "a??");
  EXPECT_EQ(utils::WideToAnsi(L""), "");
}

TEST(TextHex, BytesToHex) {
  // Two upper-case digits per byte, leading zeros kept.
  EXPECT_EQ(utils::BytesToHex(std::string("\x00\x0F\xAB", 3)), "000FAB");
  EXPECT_EQ(utils::BytesToHex(""), "");
}

TEST(TextReplace, ReplaceAllTable) {
  struct Case {
    std::string text, pattern, replacement, expected;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"C:\\A\\B", "\\", "\\\\", "C:\\\\A\\\\B"},
      {"abc", "x", "y", "abc"},
      {"say \"hi\"", "\"", "\\\"", "say \\\"hi\\\""},
      {"one two one", "one", "", " two "},
      {"abc", "", "z", "abc"},
  };
  // Each case runs through the std::string, C-string and wide overloads, and all three must agree.
  // Matching resumes after the inserted text, and an empty pattern changes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ReplaceAll(c.text, c.pattern, c.replacement), c.expected) << c.text;
    EXPECT_EQ(utils::ReplaceAll(c.text, c.pattern.c_str(), c.replacement.c_str()), c.expected) << c.text;
    EXPECT_EQ(utils::ReplaceAll(utils::Utf8ToWide(c.text), utils::Utf8ToWide(c.pattern), utils::Utf8ToWide(c.replacement)),
              utils::Utf8ToWide(c.expected))
        << c.text;
  }
}

TEST(TextContains, ContainsNoCaseFoldsOnlyAscii) {
  // Only ASCII letters fold: Ä and ä differ both as wide characters and as UTF-8 bytes. An empty
  // needle is found in any text, while a needle longer than the text is not.
  EXPECT_TRUE(utils::ContainsNoCase(std::wstring(L"C:\\PROGRAM FILES\\VENDOR\\AVSCAN.EXE"), L"AvScan.exe"));
  EXPECT_FALSE(utils::ContainsNoCase(std::wstring(L"\u00C4rger"), L"\u00E4rger"));
  EXPECT_TRUE(utils::ContainsNoCase(std::wstring(L"abc"), std::wstring()));
  EXPECT_FALSE(utils::ContainsNoCase(std::wstring(L"ab"), L"abc"));
  EXPECT_TRUE(utils::ContainsNoCase(std::string("NVIDIA Corporation"), std::string("nvidia")));
  EXPECT_FALSE(utils::ContainsNoCase(std::string("\xC3\x84"), std::string("\xC3\xA4")));
}

TEST(TextUrlEncode, EncodesAllButUnreservedCharacters) {
  // Space, slash and equals are escaped in upper-case hex, and the unreserved set A-Z a-z 0-9 - .
  // _ ~ passes through. A byte above 0x7F is escaped as that single byte.
  EXPECT_EQ(utils::UrlEncode("a b/c=d"), "a%20b%2Fc%3Dd");
  EXPECT_EQ(utils::UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(utils::UrlEncode("\xE4"), "%E4");
  EXPECT_EQ(utils::UrlEncode(""), "");
}

}  // namespace
