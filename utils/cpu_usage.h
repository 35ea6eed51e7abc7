#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace utils {

// Samples the CPU share of one process, as a percentage of the whole machine's capacity,
// between two samples taken more than 250 ms apart. One caller at a time samples; callers that
// come in meanwhile get the last value without waiting.
class ProcessCpuUsage {
 public:
  using TickSource = std::function<uint64_t()>;  // milliseconds of a monotonic clock

  explicit ProcessCpuUsage(uint32_t pid, std::filesystem::path proc_root = "/proc", TickSource ticks = {});

  // The last computed share; -1 until two samples have been taken.
  int Sample();

 private:
  uint64_t sys_kernel = 0;  // times of the previous sample, in 100-ns units
  uint64_t sys_user = 0;
  uint64_t proc_kernel = 0;
  uint64_t proc_user = 0;
  std::atomic<int32_t> usage{-1};  // read by callers that skip sampling
  uint64_t last_tick = 0;
  std::atomic<int32_t> busy{0};
  uint32_t pid;

  std::filesystem::path proc_root_;
  TickSource ticks_;
};

}  // namespace utils
