/*
 * Computes one process's share of machine CPU time from two readings of the proc file system. Each
 * sample reads the machine's summed times and the process's own times, converts clock ticks to
 * 100-ns units, and compares both with the readings kept from the previous sample. The first
 * sample only stores a baseline. An atomic counter lets one caller sample while callers arriving
 * at the same time return the last share.
 */
#include "utils/cpu_usage.h"

#include <unistd.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace utils {
namespace {

struct Times {
  uint64_t kernel = 0;  // 100-ns units
  uint64_t user = 0;
};

uint64_t TicksTo100ns(uint64_t clock_ticks) {
  static const uint64_t per_second = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  // Multiplying before dividing keeps sub-second precision: at 100 ticks a second, 250 ticks
  // become 25,000,000 units, which is 2.5 s.
  return clock_ticks * 10'000'000 / (per_second > 0 ? per_second : 100);
}

// Machine times from the first line of <proc>/stat. As on Windows, the kernel time includes
// the idle time, so kernel + user is the machine's whole capacity.
std::optional<Times> ReadSystemTimes(const std::filesystem::path& proc_root) {
  std::ifstream in(proc_root / "stat");
  std::string label;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(in >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || label != "cpu") {
    return std::nullopt;
  }
  // The first line sums all processors. Kernel takes system, idle, iowait, irq, softirq and steal;
  // user takes user and nice.
  return Times{TicksTo100ns(system + idle + iowait + irq + softirq + steal), TicksTo100ns(user + nice)};
}

// A process's kernel and user times from <proc>/<pid>/stat (fields 15 and 14). The command
// name in field 2 may hold blanks and parentheses, so fields are counted after its last ")".
std::optional<Times> ReadProcessTimes(const std::filesystem::path& proc_root, uint32_t pid) {
  std::ifstream in(proc_root / std::to_string(pid) / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string skip;
  // The first token after ")" is field 3, so eleven tokens are skipped to reach utime (field 14)
  // and stime (field 15).
  for (int field = 3; field <= 13; ++field) fields >> skip;
  uint64_t utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return Times{TicksTo100ns(stime), TicksTo100ns(utime)};
}

uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

}  // namespace

// An empty tick source falls back to the monotonic clock.
ProcessCpuUsage::ProcessCpuUsage(uint32_t process_id, std::filesystem::path proc_root, TickSource ticks)
    : pid(process_id), proc_root_(std::move(proc_root)), ticks_(ticks ? std::move(ticks) : MonotonicMilliseconds) {}

int ProcessCpuUsage::Sample() {
  // Only the caller that raises busy from 0 samples; the others go straight to the decrement and
  // return the stored share.
  if (busy.fetch_add(1) == 0) {
    const uint64_t now = ticks_();
    // A last_tick of 0 means no baseline yet. After that, a new reading needs more than 250 ms
    // since the last stored one.
    if (last_tick == 0 || now - last_tick > 250) {
      const std::optional<Times> system = ReadSystemTimes(proc_root_);
      const std::optional<Times> process = ReadProcessTimes(proc_root_, pid);
      if (system && process) {
        if (last_tick != 0) {
          const uint64_t system_delta = (system->kernel + system->user) - (sys_kernel + sys_user);
          if (system_delta != 0) {
            const double process_delta = static_cast<double>(process->kernel + process->user) -
                                         static_cast<double>(proc_kernel + proc_user);
            // Suppose the process's times grew by 500,000 units while the machine's grew by
            // 4,000,000: the share is 12.5, truncated to 12. The process delta is a double, so a
            // drop stays negative. A zero machine delta leaves the last share.
            const double share = 100.0 * process_delta / static_cast<double>(system_delta);
            usage = (share >= INT32_MIN && share <= INT32_MAX) ? static_cast<int32_t>(share) : INT32_MIN;
          }
        }
        // Baselines and last_tick move only when both files were read, so a failed read is retried
        // on the next call.
        sys_kernel = system->kernel;
        sys_user = system->user;
        proc_kernel = process->kernel;
        proc_user = process->user;
        last_tick = now;
      }
    }
  }
  busy.fetch_sub(1);
  return usage;
}

}  // namespace utils
