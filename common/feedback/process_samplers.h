#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// CPU load and private memory of the client's processes, and the machine's CPU load, for the
// diagnosis log. Processes are read from the machine model's proc tree; the sampler table and
// the saved machine times are process-wide, each guarded by its own lock.
namespace diagnosis {

// The CPU share of process `pid` in percent. A process seen for the first time is sampled every
// 100 ms until an interval has been measured (about 300 ms); one that cannot be measured within
// 1 s (it ended, or cannot be read) gives 0. Process id 0 gives 0.
double GetProcessCpuUsage(uint32_t pid);

// The private memory of the process behind a process descriptor, in KiB (see PrivateMemoryKb).
uint64_t GetProcessPrivateMemoryKb(int process_handle);

// The memory a process has to itself, summed from the lines of its /proc/<pid>/maps: anonymous
// private mappings that are accessible (not ---p; the kernel's [vvar], [vdso] and [vsyscall]
// pages do not count), and writable private file mappings. In KiB, rounded down.
uint64_t PrivateMemoryKb(std::string_view maps);

// The pid behind a process descriptor (pidfd); 0 when it cannot be read.
pid_t PidOfProcessHandle(int process_handle);

// The executable path of a process ("" when it cannot be read).
std::string ProcessModulePath(pid_t pid);

// The machine's CPU load since the previous reading (since boot at the first), in percent, cut
// towards zero and kept within 0..100 (iowait may go down between readings): 100 when no time
// passed; -1 when the times cannot be read (the saved times stay).
int SystemCpuUsage();

}  // namespace diagnosis
