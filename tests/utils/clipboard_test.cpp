#include "tests/support/scoped_variable.h"
#include "utils/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/spawn.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/support/sandbox.h"

namespace {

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

  // What the clipboard holds once it holds `expected`, or after a generous bound. xclip's
  // request to own the clipboard reaches the X server from its background process, possibly
  // after the copying call has returned, so a paste at once may still see the previous owner.
  static std::string PasteOnceItHolds(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string pasted = Paste();
    while (pasted != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pasted = Paste();
    }
    return pasted;
  }

  static inline desktoptest::XServer* server_ = nullptr;
};

TEST_F(ClipboardTest, TheTextArrivesAsItWas) {
  testsupport::ScopedVariable display("DISPLAY", server_->display());
  const std::string text = "Diagnosis Path: /logs/a b/100%.zip\nChannel Id: 2000\n\"q\" $x `y` \\z 中文\t";
  ASSERT_NO_THROW(utils::CopyTextToClipboard(text));
  EXPECT_EQ(PasteOnceItHolds(text), text);

  // Only the text up to a NUL is copied.
  ASSERT_NO_THROW(utils::CopyTextToClipboard(std::string("before\0after", 12)));
  EXPECT_EQ(PasteOnceItHolds("before"), "before");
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
    testsupport::ScopedVariable display("DISPLAY", server_->display());
    ASSERT_NO_THROW(utils::CopyTextToClipboard("kept"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      testsupport::ScopedVariable display("DISPLAY", c.display);
      std::optional<testsupport::ScopedVariable> path;
      if (c.path) path.emplace("PATH", c.path);
      try {
        utils::CopyTextToClipboard("lost");
        ADD_FAILURE() << "no exception";
      } catch (const utils::ClipboardException& e) {
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.code, c.code);
      }
    }
    testsupport::ScopedVariable display("DISPLAY", server_->display());
    EXPECT_EQ(PasteOnceItHolds("kept"), "kept");
  }
}

// A caller that reads the copying program's output to its end (as "program | cat" does) sees the
// end as soon as the program has ended: the xclip left serving the clipboard holds no copy of it.
TEST_F(ClipboardTest, TheProgramsOutputEndsWithTheProgram) {
  testsupport::ScopedVariable display("DISPLAY", server_->display());
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  platform::process::StartOptions options;
  options.stdout_fd = pipe_fds[1];
  options.stderr_fd = pipe_fds[1];
  const platform::process::StartResult started =
      platform::process::Start(ZV_CLIPBOARD_COPIER_PATH, {"piped text"}, options);
  ::close(pipe_fds[1]);
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.Wait(), 0);

  // The program has ended: with no writer left, reading gives its output and then end of file;
  // a writer still holding the pipe would give EAGAIN instead.
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  EXPECT_EQ(got, 0) << "errno " << errno;
  ::close(pipe_fds[0]);
  EXPECT_EQ(output, "copied\n");
  EXPECT_EQ(PasteOnceItHolds("piped text"), "piped text");
}

}  // namespace
