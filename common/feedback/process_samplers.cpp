/*
 * Measures CPU load and private memory through the current machine's proc tree. Per-process CPU
 * readings come from samplers kept between calls in a table keyed by pid, so each reading covers
 * the time since the previous one. Entries for processes whose proc folder has gone are pruned at
 * every call. The machine-wide load also compares against times saved from the previous call. Each
 * of the two pieces of shared state has its own mutex.
 */
#include "common/feedback/process_samplers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/text_file.h"
#include "utils/cpu_usage.h"

namespace fs = std::filesystem;

namespace diagnosis {
namespace {

using namespace std::chrono_literals;

// Samplers by process id, made at a process's first reading and dropped once it has ended.
std::mutex g_samplers_mutex;
// Keyed by pid; a sampler is only useful across calls, because it measures the interval between
// its samples.
std::map<uint32_t, std::unique_ptr<utils::ProcessCpuUsage>> g_samplers;

// The machine times of the previous overall reading (100-ns units): idle, and all time.
std::mutex g_system_mutex;
// Both start at 0, so the first SystemCpuUsage reading covers the whole time since boot.
uint64_t g_previous_idle = 0;
uint64_t g_previous_total = 0;

fs::path ProcRoot() { return platform::sysinfo::CurrentMachine()->proc; }

// The caller must hold g_samplers_mutex. If the existence check fails with an error, the entry is
// treated as ended and dropped.
void DropEndedSamplers(const fs::path& proc) {
  std::error_code ec;
  for (auto it = g_samplers.begin(); it != g_samplers.end();) {
    it = fs::exists(proc / std::to_string(it->first), ec) ? std::next(it) : g_samplers.erase(it);
  }
}

uint64_t TicksTo100ns(uint64_t ticks) {
  static const long per_second = sysconf(_SC_CLK_TCK);
  // clock ticks are converted to 100-ns units. For example, with 100 ticks per second, 250 ticks
  // becomes 25,000,000, which is 2.5 s. If sysconf gives no usable value, 100 ticks per second is
  // assumed.
  return ticks * 10'000'000 / static_cast<uint64_t>(per_second > 0 ? per_second : 100);
}

}  // namespace

double GetProcessCpuUsage(uint32_t pid) {
  if (pid == 0) return 0;
  const fs::path proc = ProcRoot();
  // The lock is held through the whole first-sighting wait of up to a second, so concurrent
  // callers wait for it.
  std::lock_guard lock(g_samplers_mutex);
  DropEndedSamplers(proc);
  auto found = g_samplers.find(pid);
  if (found != g_samplers.end()) {
    // A known process whose sample fails gives 0 rather than a negative share.
    const int usage = found->second->Sample();
    return usage < 0 ? 0 : usage;
  }
  auto& sampler = g_samplers[pid] = std::make_unique<utils::ProcessCpuUsage>(pid, proc);
  // A sampler measures intervals of more than 250 ms; a process that never yields one within
  // 1 s is gone or unreadable.
  const auto give_up = std::chrono::steady_clock::now() + 1s;
  int usage = sampler->Sample();
  while (usage == -1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
    usage = sampler->Sample();
  }
  if (usage == -1) {
    // The failed sampler is removed, so the next call for this pid starts measuring again from the
    // beginning.
    g_samplers.erase(pid);
    return 0;
  }
  return sampler->Sample();
}

uint64_t GetProcessPrivateMemoryKb(int process_handle) {
  const pid_t pid = PidOfProcessHandle(process_handle);
  if (pid <= 0) return 0;
  // The process descriptor is first turned into a pid, and the maps file of that pid is read from
  // the proc tree.
  const std::optional<std::string> maps = platform::sysinfo::ReadTextFile(ProcRoot() / std::to_string(pid) / "maps", size_t{1} << 28);
  return maps ? PrivateMemoryKb(*maps) : 0;
}

uint64_t PrivateMemoryKb(std::string_view maps) {
  uint64_t bytes = 0;
  std::istringstream lines{std::string(maps)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    uint64_t inode = 0;
    // The first five fields of each line are read, and lines that do not parse or have fewer than
    // four permission letters are ignored. The rest of the line, after skipping blanks, is the
    // mapping's name, which may be empty.
    if (!(fields >> range >> perms >> offset >> device >> inode) || perms.size() < 4) continue;
    std::string name;
    std::getline(fields >> std::ws, name);
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    uint64_t start = 0, end = 0;
    try {
      // The address range is in hex, for example "1000-3000" gives start 0x1000 and end 0x3000.
      // Unparsable bounds skip the line.
      start = std::stoull(range.substr(0, dash), nullptr, 16);
      end = std::stoull(range.substr(dash + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    // The fourth permission letter must be 'p', so shared mappings never count.
    if (end <= start || perms[3] != 'p') continue;
    const bool accessible = perms.compare(0, 3, "---") != 0;
    const bool kernel_page = name == "[vvar]" || name == "[vdso]" || name == "[vsyscall]";
    // For an anonymous mapping (inode 0), it counts when it is accessible and is not one of the
    // kernel's pages. For a file mapping, it counts only when writable. For example, "1000-3000
    // rw-p 0 00:00 0" adds 8192 bytes.
    const bool counts = inode == 0 ? accessible && !kernel_page : perms[1] == 'w';
    if (counts) bytes += end - start;
  }
  // Shifting right by 10 gives KiB, rounded down, so 8192 bytes becomes 8 and 1023 bytes becomes
  // 0.
  return bytes >> 10;
}

pid_t PidOfProcessHandle(int process_handle) {
  // The fdinfo of a pidfd has a line such as "Pid:\t1234". The descriptor is looked up among this
  // process's own descriptors.
  const std::optional<std::string> info =
      platform::sysinfo::ReadTextFile("/proc/self/fdinfo/" + std::to_string(process_handle), 1 << 16);
  if (!info) return 0;
  std::istringstream lines(*info);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Pid:")) continue;
    try {
      // stol skips the tab or blanks after "Pid:". A value that cannot be read ends the search
      // with 0.
      return static_cast<pid_t>(std::stol(line.substr(4)));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string ProcessModulePath(pid_t pid) {
  std::error_code ec;
  // A failed readlink leaves an empty path, which is what is returned.
  std::string path = fs::read_symlink(ProcRoot() / std::to_string(pid) / "exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds " (deleted)" to the link when the executable has been removed, and that suffix
  // is stripped from the path.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

int SystemCpuUsage() {
  const std::optional<std::string> stat = platform::sysinfo::ReadTextFile(ProcRoot() / "stat", 1 << 20);
  if (!stat) return -1;
  std::istringstream fields(*stat);
  std::string label;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // Only the first line, which is the aggregate over all CPUs, is read. A missing field or a label
  // other than "cpu" leaves the saved times untouched.
  if (!(fields >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || label != "cpu") {
    return -1;
  }
  // As on Windows, the idle time is part of the kernel time, so kernel + user is all time.
  const uint64_t idle_now = TicksTo100ns(idle + iowait);
  const uint64_t total_now = TicksTo100ns(user + nice + system + idle + iowait + irq + softirq + steal);
  std::lock_guard lock(g_system_mutex);
  // Signed: iowait may go down between two readings (proc(5)), and with it the idle and total
  // times.
  const int64_t idle_delta = static_cast<int64_t>(idle_now - g_previous_idle);
  const int64_t total_delta = static_cast<int64_t>(total_now - g_previous_total);
  // No elapsed time gives an idle share of 0 and so 100%. For example, an idle delta of 300 and a
  // total delta of 1000 give a share of 0.3.
  const float idle_share = total_delta <= 0 ? 0.0f : static_cast<float>(idle_delta) / static_cast<float>(total_delta);
  g_previous_idle = idle_now;
  g_previous_total = total_now;
  // Continuing the example, (1 - 0.3) * 100 gives 70. A negative or too-large value is clamped
  // before it is truncated to an int.
  return static_cast<int>(std::clamp((1.0f - idle_share) * 100.0f, 0.0f, 100.0f));
}

}  // namespace diagnosis
