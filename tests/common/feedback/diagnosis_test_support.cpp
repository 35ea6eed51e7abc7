/*
 * Implements the shared diagnosis fixture and its helpers. SetUp fills a diagnosis::Environment
 * with fixed facts and installs a copy through Apply; tests edit environment and call Apply again,
 * and TearDown removes whatever was installed. OnlyPids wraps the real process lookup so that a
 * test sees only its own children. CopyRecorderTo places the recorder program under client process
 * names, and ArchiveNames and ExtractArchive run the 7z tool through Run7zOutput.
 */
#include "tests/common/feedback/diagnosis_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <sstream>

#include "common/feedback/process_samplers.h"
#include "platform/process/spawn.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/processes.h"

namespace fs = std::filesystem;

namespace diagnosis_test {
namespace {

// The `7z` tool's standard output.
std::string Run7zOutput(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  platform::process::StartOptions options;
  options.stdin_fd = null_fd;
  options.stdout_fd = pipe_fds[1];
  options.stderr_fd = null_fd;
  const platform::process::StartResult started = platform::process::Start("7z", args, options);
  ::close(pipe_fds[1]);
  ::close(null_fd);
  std::string output;
  char buffer[65536];
  // The parent's write end is closed before this, or read would never see end of file. Output is
  // read to its end before Wait, so a tool whose output fills the pipe cannot stall.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // A tool that fails to start or exits non-zero yields an empty string, which ExtractArchive
  // takes as failure.
  if (!started.child.valid() || started.child.Wait() != 0) return {};
  return output;
}

}  // namespace

void DiagnosisTest::SetUp() {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ClientPaths::Instance().Init(L"Zerivivo");
  environment.system_root = testsupport::MakeTestDir("system-root");
  environment.journalctl = "/nonexistent/journalctl";
  environment.cpuid = [](uint32_t leaf) -> std::optional<platform::sysinfo::CpuidRegisters> {
    // The brand is spread over leaves 0x80000002 to 0x80000004, 16 bytes each; leaf 0x80000003
    // copies bytes 16 to 31, the final Hz followed by zeros.
    static const char kBrand[48] = "Fake CPU @ 3.00GHz";
    if (leaf == 0) return platform::sysinfo::CpuidRegisters{0x16, 0x756E6547, 0x6C65746E, 0x49656E69};
    if (leaf < 0x80000002u || leaf > 0x80000004u) return std::nullopt;
    platform::sysinfo::CpuidRegisters r;
    std::memcpy(&r, kBrand + 16 * (leaf - 0x80000002u), 16);
    return r;
  };
  environment.open_processes = [](const wchar_t*) { return std::vector<int>(); };
  environment.opengl_version = [] { return std::string("4.6.0"); };
  Apply();
}

void DiagnosisTest::TearDown() { diagnosis::SetEnvironmentForTesting(nullptr); }

void DiagnosisTest::Apply() {
  diagnosis::SetEnvironmentForTesting(std::make_shared<const diagnosis::Environment>(environment));
}

std::function<std::vector<int>(const wchar_t*)> DiagnosisTest::OnlyPids(std::set<pid_t> pids) {
  return [pids = std::move(pids)](const wchar_t* name) {
    std::vector<int> kept;
    for (int handle : utils::OpenProcessesByName(name)) {
      // Handles not kept are closed here; the kept ones pass to the caller.
      if (pids.count(diagnosis::PidOfProcessHandle(handle))) {
        kept.push_back(handle);
      } else {
        ::close(handle);
      }
    }
    return kept;
  };
}

void CopyRecorderTo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(testsupport::RecorderProgram(), path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
}

std::set<std::string> ArchiveNames(const fs::path& archive) {
  std::set<std::string> names;
  std::istringstream lines(Run7zOutput({"l", "-slt", "-ba", archive.string()}));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Path = ")) names.insert(line.substr(7));
  }
  return names;
}

bool ExtractArchive(const fs::path& archive, const fs::path& folder) {
  return !Run7zOutput({"x", "-y", "-bd", archive.string(), "-o" + folder.string()}).empty();
}

}  // namespace diagnosis_test
