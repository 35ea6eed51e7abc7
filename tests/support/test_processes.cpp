/*
 * Finds processes through /proc and builds a private proc tree for the sysinfo layer.
 * OpenProcessesUnder matches running executables by file name and folder and returns a pidfd for
 * each. ProcessView copies the current machine, points its proc at a test directory holding only
 * non-process entries, installs it, and restores the original on destruction; Show exposes one
 * chosen pid.
 */
#include "tests/support/test_processes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "tests/support/sandbox.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

bool IsPid(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<int> OpenProcessesUnder(const fs::path& folder, const std::string& name) {
  const fs::path under = fs::weakly_canonical(folder);
  std::vector<int> handles;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (!IsPid(pid)) continue;
    std::error_code link_ec;
    std::string exe = fs::read_symlink(entry.path() / "exe", link_ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    // A process whose binary was removed reports its exe link with this suffix; stripping it still
    // lets such a process match its folder.
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    const fs::path path(exe);
    if (link_ec || path.filename() != name) continue;
    const fs::path below = path.lexically_relative(under);
    // Skips paths outside `folder`: for folder /a/b, exe /a/c/x gives ../c/x.
    if (below.empty() || *below.begin() == "..") continue;
    // Processes that exit meanwhile yield no descriptor; the caller owns those returned.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
    if (fd >= 0) handles.push_back(fd);
  }
  return handles;
}

ProcessView::ProcessView() : tree_(MakeTestDir("proc-view")), replaced_(platform::sysinfo::CurrentMachine()) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(replaced_->proc, ec)) {
    const fs::path name = entry.path().filename();
    // Pid entries are left out, so the view starts with no processes until Show adds them.
    if (!IsPid(name.string())) fs::create_symlink(fs::absolute(entry.path()), tree_ / name, ec);
  }
  auto machine = std::make_shared<platform::sysinfo::Machine>(*replaced_);
  machine->proc = tree_;
  platform::sysinfo::SetMachineForTesting(std::move(machine));
}

ProcessView::~ProcessView() { platform::sysinfo::SetMachineForTesting(replaced_); }

void ProcessView::Show(pid_t pid) const {
  const std::string entry = std::to_string(pid);
  fs::create_symlink(fs::path("/proc") / entry, tree_ / entry);
}

}  // namespace testsupport
