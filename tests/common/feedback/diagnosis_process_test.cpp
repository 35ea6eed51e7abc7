#include <fcntl.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_log.h"
#include "common/feedback/process_samplers.h"
#include "platform/process/spawn.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/processes.h"

namespace fs = std::filesystem;

namespace {

// Waits until the program sits in its read of standard input (state S), done with loading.
void WaitUntilBlocked(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 1, 3, " S ") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls the state; no order depends on it
  }
  ADD_FAILURE() << "program " << pid << " never waited for its input";
}

// Copies of the recorder under the client's process names, held running until the test ends
// (their standard input is a pipe this test closes).
class Programs {
 public:
  ~Programs() {
    for (int fd : holds_) ::close(fd);
    for (const platform::process::Child& child : children_) child.Wait();
  }

  pid_t Start(const fs::path& program) {
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    platform::process::StartOptions options;
    options.stdin_fd = pipe_fds[0];
    options.environment = {{"ZV_RECORDER_HOLD", "1"}};
    const platform::process::StartResult started = platform::process::Start(program.string(), {}, options);
    ::close(pipe_fds[0]);
    holds_.push_back(pipe_fds[1]);
    EXPECT_TRUE(started.child.valid()) << program;
    children_.push_back(started.child);
    WaitUntilBlocked(started.child.pid());
    return started.child.pid();
  }

  // Kills and reaps the program started as `pid`.
  void End(pid_t pid) {
    for (const platform::process::Child& child : children_) {
      if (child.pid() != pid) continue;
      child.Signal(SIGKILL);
      child.Wait();
    }
  }

 private:
  std::vector<int> holds_;
  std::vector<platform::process::Child> children_;
};

using DiagnosisProcesses = diagnosis_test::DiagnosisTest;

// Load lines: the value depends on the machine's scheduling; the memory is checked exactly.
std::regex LoadLine(const std::string& name, uint64_t memory_kb) {
  return std::regex(name + R"( cpu:[0-9.e+-]+ private memory:)" + std::to_string(memory_kb) + "\r");
}

// The process lines of a diagnosis log (those with " cpu:").
std::vector<std::string> ProcessLines(const fs::path& bundle) {
  diagnosis::WriteDiagnosisLog(bundle);
  std::vector<std::string> lines;
  std::istringstream text(testsupport::ReadFile(bundle / "diagnosis.log"));
  for (std::string line; std::getline(text, line);) {
    if (line.find(" cpu:") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

uint64_t MemoryOf(pid_t pid) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const uint64_t kb = diagnosis::GetProcessPrivateMemoryKb(handle);
  ::close(handle);
  return kb;
}

TEST_F(DiagnosisProcesses, NoneRunning) {
  environment.open_processes = OnlyPids({});
  Apply();
  EXPECT_EQ(ProcessLines(testsupport::MakeTestDir("none")),
            (std::vector<std::string>{"KenduHeadless.exe cpu:0 private memory:0\r", "Zerivivo.exe cpu:0 private memory:0\r",
                                      "DuroviraZuraz.exe cpu:0 private memory:0\r"}));
}

// Two processes of one name: the load of the first, the memory of both. A DravoAppEx.exe counts
// only when it runs from the client's folder.
TEST_F(DiagnosisProcesses, ClientProcessesByName) {
  const fs::path dir = testsupport::MakeTestDir("programs");
  diagnosis_test::CopyRecorderTo(dir / "Zerivivo" / "Zerivivo.exe");
  diagnosis_test::CopyRecorderTo(dir / "Zerivivo" / "bin" / "DravoAppEx.exe");
  diagnosis_test::CopyRecorderTo(dir / "Other" / "DravoAppEx.exe");
  Programs programs;
  const pid_t first = programs.Start(dir / "Zerivivo" / "Zerivivo.exe");
  const pid_t second = programs.Start(dir / "Zerivivo" / "Zerivivo.exe");
  const pid_t own = programs.Start(dir / "Zerivivo" / "bin" / "DravoAppEx.exe");
  const pid_t foreign = programs.Start(dir / "Other" / "DravoAppEx.exe");
  environment.open_processes = OnlyPids({first, second, own, foreign});
  Apply();

  const std::vector<std::string> lines = ProcessLines(testsupport::MakeTestDir("two"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "KenduHeadless.exe cpu:0 private memory:0\r");
  EXPECT_EQ(lines[2], "DuroviraZuraz.exe cpu:0 private memory:0\r");
  const uint64_t both = MemoryOf(first) + MemoryOf(second);
  EXPECT_GT(MemoryOf(first), 0u);
  EXPECT_GT(MemoryOf(second), 0u);
  EXPECT_TRUE(std::regex_match(lines[1], LoadLine(R"(Zerivivo\.exe)", both))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[3], LoadLine(R"(DravoAppEx\.exe)", MemoryOf(own)))) << lines[3];
}

// A process that ends between being found and being sampled: sampling gives up (load 0), its
// memory is gone; the other one of its name still counts.
TEST_F(DiagnosisProcesses, OneEndedWhileSampling) {
  const fs::path dir = testsupport::MakeTestDir("ending");
  diagnosis_test::CopyRecorderTo(dir / "Zerivivo.exe");
  Programs programs;
  const pid_t ending = programs.Start(dir / "Zerivivo.exe");
  const pid_t staying = programs.Start(dir / "Zerivivo.exe");
  const auto only = OnlyPids({ending, staying});
  environment.open_processes = [&, only](const wchar_t* name) {
    std::vector<int> handles = only(name);
    const auto found = std::find_if(handles.begin(), handles.end(),
                                    [&](int handle) { return diagnosis::PidOfProcessHandle(handle) == ending; });
    if (found != handles.end()) {
      std::iter_swap(found, handles.begin());  // the ending one is the one whose load is sampled
      programs.End(ending);
    }
    return handles;
  };
  Apply();
  const uint64_t staying_kb = MemoryOf(staying);
  const std::vector<std::string> lines = ProcessLines(testsupport::MakeTestDir("ended"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Zerivivo.exe cpu:0 private memory:" + std::to_string(staying_kb) + "\r");
  EXPECT_EQ(diagnosis::GetProcessCpuUsage(static_cast<uint32_t>(ending)), 0);
  EXPECT_EQ(diagnosis::GetProcessCpuUsage(0), 0);
}

}  // namespace
