#include "utils/clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <string>

#include "tests/platform/desktop/test_services.h"
#include "tests/support/sandbox.h"

namespace {

// Sets an environment variable (unset for an empty optional) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ClipboardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new desktoptest::XServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start"; }

  static std::string Paste() {
    const desktoptest::RunResult pasted = desktoptest::RunForOutput({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(pasted.status, 0);
    return pasted.output;
  }

  static inline desktoptest::XServer* server_ = nullptr;
};

TEST_F(ClipboardTest, TheTextArrivesAsItWas) {
  ScopedVariable display("DISPLAY", server_->display());
  const std::string text = "Diagnosis Path: /logs/a b/100%.zip\nChannel Id: 2000\n\"q\" $x `y` \\z 中文\t";
  ASSERT_NO_THROW(utils::CopyTextToClipboard(text));
  EXPECT_EQ(Paste(), text);

  // Only the text up to a NUL is copied.
  ASSERT_NO_THROW(utils::CopyTextToClipboard(std::string("before\0after", 12)));
  EXPECT_EQ(Paste(), "before");
}

TEST_F(ClipboardTest, FailuresThrowTheStepAndLeaveTheClipboardAlone) {
  const std::string empty_bin = testsupport::MakeTestDir("empty-bin").string();
  struct Case {
    const char* label;
    std::optional<std::string> display;  // empty: unset
    std::optional<std::string> path;     // empty: as it is
    const char* message;
    int code;
  } const cases[] = {
      {"no display", std::nullopt, std::nullopt, "OpenClipboard fail", ENXIO},
      {"a display nobody serves", ":32000", std::nullopt, "SetClipboardData fail", 1},
      {"no xclip", server_->display(), empty_bin, "SetClipboardData fail", ENOENT},
  };
  {
    ScopedVariable display("DISPLAY", server_->display());
    ASSERT_NO_THROW(utils::CopyTextToClipboard("kept"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      ScopedVariable display("DISPLAY", c.display);
      std::optional<ScopedVariable> path;
      if (c.path) path.emplace("PATH", c.path);
      try {
        utils::CopyTextToClipboard("lost");
        ADD_FAILURE() << "no exception";
      } catch (const utils::ClipboardException& e) {
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.code, c.code);
      }
    }
    ScopedVariable display("DISPLAY", server_->display());
    EXPECT_EQ(Paste(), "kept");
  }
}

}  // namespace
