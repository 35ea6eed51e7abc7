/*
 * Checks that BuildCommandLine writes each option as "--name", then its value in double quotes,
 * then a space, with options in the map's sorted name order, and that the platform's splitter
 * recovers the same names and values. Inside the quotes every backslash is doubled and each quote
 * gets a backslash, so a value ending in a backslash cannot escape its closing quote.
 */
#include "utils/command_line.h"

#include <gtest/gtest.h>

#include "platform/process/split.h"
#include "utils/text.h"

namespace utils {
namespace {

using Options = std::map<std::string, std::string>;

// The built text is exactly as expected, and splitting it gives back every name (behind "--")
// and value.
TEST(CommandLineTest, BuildAndSplitRoundTrip) {
  // An empty map builds an empty string, and an empty value still gets its pair of quotes.
  struct Case {
    Options options;
    std::wstring text;
  };
  const Case cases[] = {
      {{}, L""},
      {{{"v", ""}}, LR"(--v "" )"},
      {{{"v", "plain"}}, LR"(--v "plain" )"},
      {{{"v", "two  words"}}, LR"(--v "two  words" )"},
      {{{"v", " lead\ttrail "}}, L"--v \" lead\ttrail \" "},
      {{{"v", R"(a"b\c)"}}, LR"(--v "a\"b\\c" )"},
      {{{"v", R"(C:\A\B)"}}, LR"(--v "C:\\A\\B" )"},
      {{{"v", R"(folder\)"}}, LR"(--v "folder\\" )"},
      {{{"v", R"(\")"}}, LR"(--v "\\\"" )"},
      {{{"v", R"("")"}}, LR"(--v "\"\"" )"},
      {{{"v", "--not-an-option"}}, LR"(--v "--not-an-option" )"},
      {{{"größe", "日本 ü"}}, L"--größe \"日本 ü\" "},
      {{{"silent", "1"}, {"from", "x"}}, LR"(--from "x" --silent "1" )"},
      {{{"no-create-start-menu-link", "1"},
        {"no-create-service", ""},
        {"no-create-desktop-link", "1"}},
       LR"(--no-create-desktop-link "1" --no-create-service "" --no-create-start-menu-link "1" )"},
  };
  for (const Case& c : cases) {
    const std::wstring text = BuildCommandLine(c.options);
    EXPECT_EQ(text, c.text);

    std::vector<std::string> expected;
    // std::map iterates in sorted name order, matching the order in which the built text lists the
    // options, e.g. "from" before "silent".
    for (const auto& [name, value] : c.options) {
      expected.push_back("--" + name);
      expected.push_back(value);
    }
    std::optional<std::vector<std::string>> split =
        platform::process::SplitCommandLine(WideToUtf8(text));
    ASSERT_TRUE(split.has_value()) << WideToUtf8(text);
    EXPECT_EQ(*split, expected) << WideToUtf8(text);
  }
}

// QuoteArgument is the quoting step alone and includes the trailing space.
TEST(CommandLineTest, QuoteArgument) {
  EXPECT_EQ(QuoteArgument(R"(a"b\c)"), LR"("a\"b\\c" )");
  EXPECT_EQ(QuoteArgument(""), LR"("" )");
  EXPECT_EQ(QuoteArgument("\xff"), L"\"\uFFFD\" ") << "malformed UTF-8 becomes U+FFFD";
}

}  // namespace
}  // namespace utils
