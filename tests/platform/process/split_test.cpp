// What the splitter does with text that utils::BuildCommandLine does not produce: bare words,
// extra blanks, and malformed quoting. The build/split round trip is in
// tests/utils/command_line_test.cpp.
#include "platform/process/split.h"

#include <gtest/gtest.h>

namespace platform::process {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, SplitsWellFormedText) {
  struct Case {
    std::string text;
    Args args;
  };
  const Case cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"a b", {"a", "b"}},
      {"  a \t b  ", {"a", "b"}},
      {R"(/t /tmp/report.txt)", {"/t", "/tmp/report.txt"}},
      {R"(C:\A\B back\)", {R"(C:\A\B)", R"(back\)"}},
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {"\"tab\tinside\"\tx", {"tab\tinside", "x"}},
      {R"(word "quoted \"text\" \\ end\\")", {"word", R"(quoted "text" \ end\)"}},
  };
  for (const Case& c : cases) {
    std::optional<Args> args = SplitCommandLine(c.text);
    ASSERT_TRUE(args.has_value()) << c.text;
    EXPECT_EQ(*args, c.args) << c.text;
  }
}

TEST(SplitCommandLineTest, RefusesMalformedQuoting) {
  const std::string cases[] = {
      R"("unterminated)",
      R"(ok "unterminated)",
      R"("ends in an escaped quote\")",
      R"("ends in a backslash\)",
      R"("unknown \escape")",
      R"("glued"text)",
      R"("glued""quotes")",
      R"(quote"inside)",
      R"(quote")",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(SplitCommandLine(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace platform::process
