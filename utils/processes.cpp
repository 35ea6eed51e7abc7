#include "utils/processes.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/sysinfo/machine.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace utils {
namespace {

bool EqualsNoCaseAscii(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A process's executable path, from its <proc>/<pid>/exe link ("" when unreadable). The name
// of the link, unlike the command name, is not cut to 15 characters.
std::string ExecutablePath(const fs::path& proc_entry) {
  std::error_code ec;
  std::string path = fs::read_symlink(proc_entry / "exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// Calls `visit(pid)` for each process whose executable is named `exe_name` until it returns false.
template <typename Visit>
void ForEachProcessNamed(const wchar_t* exe_name, Visit visit) {
  if (exe_name == nullptr) return;
  std::error_code ec;
  // The machine's proc tree: the running system's, or one a test made.
  const fs::path proc = platform::sysinfo::CurrentMachine()->proc;
  for (const fs::directory_entry& entry : fs::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string exe = ExecutablePath(entry.path());
    if (exe.empty()) continue;
    if (!EqualsNoCaseAscii(Utf8ToWide(fs::path(exe).filename().string()), exe_name)) continue;
    if (!visit(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)))) return;
  }
}

}  // namespace

std::vector<int> OpenProcessesByName(const wchar_t* exe_name) {
  std::vector<int> handles;
  ForEachProcessNamed(exe_name, [&](pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) handles.push_back(fd);
    return true;
  });
  return handles;
}

uint32_t FindProcessId(const wchar_t* exe_name) {
  uint32_t found = 0;
  ForEachProcessNamed(exe_name, [&](pid_t pid) {
    found = static_cast<uint32_t>(pid);
    return false;
  });
  return found;
}

std::wstring GetExeFileName() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::wstring() : Utf8ToWide(exe.filename().string());
}

std::wstring GetModuleDirectory() {
  // The object that holds this very function; for the main program dladdr gives no usable
  // path, so the executable's own link stands in.
  Dl_info info{};
  fs::path module;
  if (dladdr(reinterpret_cast<void*>(&GetModuleDirectory), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    module = info.dli_fname;
  } else {
    std::error_code ec;
    module = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
  }
  return Utf8ToWide(module.parent_path().string());
}

}  // namespace utils
