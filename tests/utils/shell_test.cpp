/*
 * Tests ShellExecuteOpen by launching a recorder program that appends one JSON line per run to the
 * file named in ZV_RECORDER_OUT, holding its argv, working folder and uid, and exits with the code
 * in ZV_RECORDER_EXIT. The parameters string is split like a command line. The result is the exit
 * code when waiting, 0 when not waiting, and an errno when nothing could start. Links go to the
 * first xdg-open in PATH, and under root with SUDO_UID set the uid of each run depends on whether
 * it is a link or a program.
 */
#include "utils/shell.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_user.h"
#include "utils/command_line.h"
#include "utils/text.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadRecorderRuns;
using testsupport::RecorderProgram;

// The recorder reads its settings from the environment, which ShellExecuteOpen passes on.
class ShellExecuteOpenTest : public testing::Test {
 protected:
  // The value is overwritten in case one is already set, so every run in this test writes to this
  // test's own file.
  void SetUp() override { setenv("ZV_RECORDER_OUT", out_.c_str(), 1); }
  void TearDown() override {
    // Both are unset because the recorder runs of later tests inherit the environment, and a stale
    // exit code would change their results.
    unsetenv("ZV_RECORDER_OUT");
    unsetenv("ZV_RECORDER_EXIT");
  }

  // A new folder per test means runs.jsonl starts absent, which the check that nothing ran in
  // FailuresGiveTheErrno relies on.
  const fs::path dir_ = testsupport::MakeTestDir("shell");
  const fs::path out_ = dir_ / "runs.jsonl";
  const std::wstring recorder_ = Utf8ToWide(RecorderProgram().string());
};

// The values hold backslashes, quotes, an empty string and non-ASCII text. Building and splitting
// must round-trip each one exactly, so the recorder sees one argument per name and per value, in
// std::map key order.
TEST_F(ShellExecuteOpenTest, WaitingGivesTheExitCodeAndTheProgramGetsTheBuiltArguments) {
  setenv("ZV_RECORDER_EXIT", "3", 1);
  const std::map<std::string, std::string> options = {
      {"from", "x"}, {"path", R"(C:\A\B\)"}, {"text", R"(say "hi" \")"}, {"empty", ""},
      {"utf8", "日本 ü"}};
  const fs::path work = testsupport::MakeTestDir("work");
  EXPECT_EQ(ShellExecuteOpen(recorder_, BuildCommandLine(options), true, Utf8ToWide(work.string())),
            3u);

  std::vector<std::string> expected{RecorderProgram().string()};
  for (const auto& [name, value] : options) {
    expected.push_back("--" + name);
    expected.push_back(value);
  }
  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, expected);
  // Compared after fs::canonical, so a symlink in the test folder's path does not make the two
  // paths differ.
  EXPECT_EQ(fs::path(runs[0].cwd), fs::canonical(work));
}

TEST_F(ShellExecuteOpenTest, ParametersEndAtTheFirstNul) {
  // Everything after the NUL, here --b "2", is dropped before splitting.
  const std::wstring parameters = std::wstring(L"--a \"1\" ") + L'\0' + L"--b \"2\" ";
  EXPECT_EQ(ShellExecuteOpen(recorder_, parameters, true, L""), 0u);
  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{RecorderProgram().string(), "--a", "1"}));
}

TEST_F(ShellExecuteOpenTest, NotWaitingGivesZeroWhileTheProgramRuns) {
  setenv("ZV_RECORDER_EXIT", "5", 1);
  // The result is 0 even though the recorder exits with 5, because the call returns without
  // waiting.
  EXPECT_EQ(ShellExecuteOpen(recorder_, L"--silent \"1\" ", false, L""), 0u);

  // The program runs on its own; wait for its record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  while (runs.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runs = ReadRecorderRuns(out_);
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{RecorderProgram().string(), "--silent", "1"}));
}

TEST_F(ShellExecuteOpenTest, FailuresGiveTheErrno) {
  const fs::path not_executable = dir_ / "document.txt";
  std::ofstream(not_executable) << "text\n";
  struct Case {
    std::string name;
    std::wstring file;
    std::wstring parameters;
    std::wstring working_folder;
    uint32_t result;
  };
  // Unlike https, a plain http link is not opened and fails with ENOENT. A quote left open, or an
  // escape such as \x, fails parsing with EINVAL before anything starts.
  const Case cases[] = {
      {"missing program", Utf8ToWide((dir_ / "missing").string()), L"", L"", ENOENT},
      {"not executable", Utf8ToWide(not_executable.string()), L"", L"", EACCES},
      {"http link", L"http://example.invalid/", L"", L"", ENOENT},
      {"missing working folder", recorder_, L"", Utf8ToWide((dir_ / "missing").string()), ENOENT},
      {"unterminated quote", recorder_, L"--a \"1", L"", EINVAL},
      {"unknown escape", recorder_, L"--a \"\\x\" ", L"", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellExecuteOpen(c.file, c.parameters, true, c.working_folder), c.result) << c.name;
  }
  // No row reached the recorder, since any run would have created the output file.
  EXPECT_FALSE(fs::exists(out_)) << "nothing ran";
}

TEST_F(ShellExecuteOpenTest, HttpsLinkOpensThroughXdgOpen) {
  // A recorder named xdg-open, first in PATH, stands in for the desktop's.
  const fs::path bin = testsupport::MakeTestDir("bin");
  // The symlink runs the recorder's code while argv[0] reads "xdg-open", which the expected argv
  // checks.
  fs::create_symlink(RecorderProgram(), bin / "xdg-open");
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  // The uppercase scheme still counts as https. The link is passed as a single argument with its
  // query and space unchanged, and the parameters are ignored.
  const std::string link = "HTTPS://store.example.invalid/app?id=1&from=x y";
  const uint32_t result = ShellExecuteOpen(Utf8ToWide(link), L"--ignored \"1\" ", true, L"");
  // PATH is restored before any check, so a failing expectation cannot leave the test folder in
  // PATH for later tests.
  setenv("PATH", path.c_str(), 1);

  EXPECT_EQ(result, 0u);
  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"xdg-open", link}));
}

// Root on behalf of a desktop user (SUDO_UID): a link opens as that user, programs start with
// the installer's rights unless the caller asks for the desktop user.
TEST_F(ShellExecuteOpenTest, OnlyLinksAndAskedForProgramsRunAsTheDesktopUser) {
  std::string why;
  const std::optional<testsupport::TestUser> user = testsupport::DesktopTestUser(why);
  // The test is skipped when no desktop user is available, with the reason DesktopTestUser filled
  // in.
  if (!user) GTEST_SKIP() << why;
  const fs::path bin = testsupport::MakeTestDir("bin");
  fs::copy_file(RecorderProgram(), bin / "xdg-open");
  testsupport::LetOthersReach(bin);
  // The output file is created now and given to the desktop user, so runs under that uid can
  // append to it.
  std::ofstream(out_).close();
  ASSERT_EQ(chown(out_.c_str(), user->uid, user->gid), 0);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // Only the test folder and the system folders are searched, so the copied recorder is the
  // xdg-open that runs.
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("SUDO_UID", std::to_string(user->uid).c_str(), 1);

  const std::wstring program = Utf8ToWide((bin / "xdg-open").string());
  EXPECT_EQ(ShellExecuteOpen(L"https://store.example.invalid/", L"", true, L""), 0u);
  EXPECT_EQ(ShellExecuteOpen(L"https://store.example.invalid/", L"", true, L"", false), 0u);
  EXPECT_EQ(ShellExecuteOpen(program, L"--rights \"installer\" ", true, L""), 0u);
  EXPECT_EQ(ShellExecuteOpen(program, L"--rights \"user\" ", true, L"", true), 0u);
  unsetenv("SUDO_UID");
  setenv("PATH", path.c_str(), 1);

  const std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 4u);
  // Both links run as the desktop user, even with the fifth argument false. The program runs as
  // uid 0 by default and as the desktop user only when the fifth argument is true.
  const uint32_t expected_uids[] = {user->uid, user->uid, 0, user->uid};
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].uid, expected_uids[i]) << "run " << i;
  EXPECT_EQ(runs[2].argv.back(), "installer");
  EXPECT_EQ(runs[3].argv.back(), "user");
}

}  // namespace
}  // namespace utils
