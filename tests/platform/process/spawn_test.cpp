#include "platform/process/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadRecorderRuns;
using testsupport::RecorderProgram;

// Generous limit for waits that end once the child has been allowed to finish.
constexpr auto kLongWait = 60s;

// A pipe whose read end becomes a child's standard input; closing the write end lets a child
// in hold mode finish.
class Pipe {
 public:
  explicit Pipe(int flags = O_CLOEXEC) {
    int fds[2];
    if (pipe2(fds, flags) != 0) throw std::runtime_error("pipe2 failed");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseWrite();
    close(read_);
  }
  int read_end() const { return read_; }
  void CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

class SpawnTest : public testing::Test {
 protected:
  StartResult StartRecorder(const std::vector<std::string>& args, StartOptions options = {}) {
    options.environment.emplace_back("ZV_RECORDER_OUT", out_.string());
    return Start(RecorderProgram().string(), args, options);
  }
  // The recorder kept alive until `input` is closed.
  StartResult StartHeldRecorder(const Pipe& input) {
    StartOptions options;
    options.environment.emplace_back("ZV_RECORDER_HOLD", "1");
    options.stdin_fd = input.read_end();
    return StartRecorder({}, options);
  }

  const fs::path dir_ = testsupport::MakeTestDir("spawn");
  const fs::path out_ = dir_ / "runs.jsonl";
};

TEST_F(SpawnTest, PassesArgumentsExactlyAndReturnsTheExitCode) {
  const std::vector<std::string> args = {"plain", "two words", "", R"(quote" and \ backslash\)",
                                         "ünïcödé 日本", "--flag", "\ttab"};
  for (int code : {0, 7, 255}) {
    StartOptions options;
    options.environment.emplace_back("ZV_RECORDER_EXIT", std::to_string(code));
    StartResult started = StartRecorder(args, options);
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.child.valid());
    EXPECT_GT(started.child.pid(), 0);
    EXPECT_EQ(started.child.Wait(), code);
    EXPECT_EQ(started.child.Wait(), code) << "a second wait gives the same status";
  }

  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 3u);
  std::vector<std::string> expected{RecorderProgram().string()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(runs[0].argv, expected);
}

TEST_F(SpawnTest, KilledChildGives128PlusTheSignal) {
  // The child starts with default dispositions and an empty mask even when we ignore or block
  // the signal ourselves.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t previous_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous_mask), 0);

  for (int signo : {SIGKILL, SIGTERM}) {
    Pipe input;
    StartResult started = StartHeldRecorder(input);
    ASSERT_EQ(started.error, 0);
    EXPECT_TRUE(started.child.Signal(signo));
    std::optional<int> status = started.child.WaitFor(kLongWait);
    EXPECT_EQ(status, 128 + signo) << strsignal(signo);
    if (!status) started.child.Signal(SIGKILL);
    started.child.Wait();
    EXPECT_FALSE(started.child.Signal(SIGKILL)) << "no signal after the end";
  }

  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGTERM, &previous, nullptr);
}

TEST_F(SpawnTest, StartFailureGivesTheErrno) {
  const fs::path not_executable = dir_ / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";

  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    fs::path working_dir;
    std::vector<std::pair<std::string, std::string>> environment;
    int error;
  };
  const std::string recorder = RecorderProgram().string();
  const Case cases[] = {
      {"missing program", (dir_ / "missing").string(), {}, {}, {}, ENOENT},
      {"name not in PATH", "zv-no-such-program", {}, {}, {}, ENOENT},
      {"file without execute permission", not_executable.string(), {}, {}, {}, EACCES},
      {"folder", dir_.string(), {}, {}, {}, EACCES},
      {"missing working folder", recorder, {}, dir_ / "missing", {}, ENOENT},
      {"NUL inside an argument", recorder, {std::string("a\0b", 3)}, {}, {}, EINVAL},
      {"environment name with =", recorder, {}, {}, {{"A=B", "c"}}, EINVAL},
      {"empty environment name", recorder, {}, {}, {{"", "c"}}, EINVAL},
  };
  for (const Case& c : cases) {
    StartOptions options;
    options.working_dir = c.working_dir;
    options.environment = c.environment;
    options.environment.emplace_back("ZV_RECORDER_OUT", out_.string());
    StartResult started = Start(c.program, c.args, options);
    EXPECT_EQ(started.error, c.error) << c.name;
    EXPECT_FALSE(started.child.valid()) << c.name;
  }
  EXPECT_FALSE(fs::exists(out_)) << "nothing ran";
}

TEST_F(SpawnTest, BoundedWaitEndsWhileTheChildRuns) {
  Pipe input;
  StartResult started = StartHeldRecorder(input);
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.WaitFor(0ms), std::nullopt);
  EXPECT_EQ(started.child.WaitFor(20ms), std::nullopt);

  input.CloseWrite();
  EXPECT_EQ(started.child.WaitFor(kLongWait), 0);
}

TEST_F(SpawnTest, ChildGetsOnlyTheStandardDescriptors) {
  // Both ends are inheritable here. Had the child kept a copy of the write end, it would never
  // see the end of its input and would not finish.
  Pipe input(0);
  StartResult started = StartHeldRecorder(input);
  ASSERT_EQ(started.error, 0);
  input.CloseWrite();
  std::optional<int> status = started.child.WaitFor(kLongWait);
  EXPECT_EQ(status, 0);
  if (!status) started.child.Signal(SIGKILL);
}

TEST_F(SpawnTest, WorkingFolderAndExtraEnvironment) {
  const fs::path work = testsupport::MakeTestDir("work folder");
  ASSERT_EQ(setenv("ZV_RECORDER_EXIT", "9", 1), 0);
  StartOptions options;
  options.working_dir = work;
  options.environment.emplace_back("ZV_RECORDER_EXIT", "4");
  StartResult started = StartRecorder({}, options);
  unsetenv("ZV_RECORDER_EXIT");
  ASSERT_EQ(started.error, 0);
  EXPECT_EQ(started.child.Wait(), 4) << "the extra value replaces the inherited one";

  std::vector<testsupport::RecorderRun> runs = ReadRecorderRuns(out_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(fs::path(runs[0].cwd), fs::canonical(work));
}

TEST_F(SpawnTest, StandardOutputAndErrorGoToTheGivenDescriptors) {
  // The recorder complains on its standard error when it cannot write its record. Both streams
  // share one pipe, the way a caller that captures all output sets them up.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  StartOptions options;
  options.environment.emplace_back("ZV_RECORDER_OUT", (dir_ / "missing" / "runs").string());
  options.stdout_fd = fds[1];
  options.stderr_fd = fds[1];
  StartResult started = Start(RecorderProgram().string(), {}, options);
  close(fds[1]);
  ASSERT_EQ(started.error, 0);

  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  EXPECT_EQ(started.child.Wait(), 125);
  EXPECT_EQ(text.rfind("zv_recorder: cannot append to ", 0), 0u) << text;
}

// State letter and start time of a process, from /proc/<pid>/stat; empty when it is gone.
std::optional<std::pair<char, std::string>> ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // Fields after the command name (which may hold blanks) start with field 3, the state;
  // the start time is field 22.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  if (values.size() < 20) return std::nullopt;
  return std::make_pair(values[0][0], values[19]);
}

TEST_F(SpawnTest, ChildNotWaitedForIsReaped) {
  Pipe input;
  pid_t pid = 0;
  {
    StartResult started = StartHeldRecorder(input);
    ASSERT_EQ(started.error, 0);
    pid = started.child.pid();
  }  // the handle is gone; nobody waits for this child
  std::optional<std::pair<char, std::string>> initial = ProcessState(pid);
  ASSERT_TRUE(initial.has_value());
  ASSERT_NE(initial->first, 'Z');

  input.CloseWrite();
  // The child ends now; wait until its process entry is gone (or belongs to a new process that
  // got the same pid). A zombie left behind keeps the entry until the limit.
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  std::optional<std::pair<char, std::string>> state = ProcessState(pid);
  while (state && state->second == initial->second &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    state = ProcessState(pid);
  }
  EXPECT_FALSE(state && state->second == initial->second)
      << "process " << pid << " is still there in state " << state->first;
}

}  // namespace
}  // namespace platform::process
