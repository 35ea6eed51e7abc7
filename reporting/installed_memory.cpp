/*
 * Works out the machine's memory size from sysfs and procfs under the Machine's roots. Online
 * memory blocks times the block size give the installed KiB, and MemTotal gives the kernel's
 * total. PhysicalMemoryGib prefers the first and falls back to the second.
 */
#include "reporting/installed_memory.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/sysinfo/text_file.h"

namespace reporting {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGib = uint64_t{1} << 30;

std::optional<uint64_t> ParseNumber(std::string_view text, int base) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // The whole text must be a number, so trailing characters make the parse fail instead of giving
  // a partial value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<uint64_t> InstalledMemoryKib(const platform::sysinfo::Machine& machine) {
  const fs::path memory = machine.sys / "devices" / "system" / "memory";
  const std::optional<std::string> size_text = platform::sysinfo::ReadValueFile(memory / "block_size_bytes");
  const std::optional<uint64_t> block_size = size_text ? ParseNumber(*size_text, 16) : std::nullopt;
  if (!block_size) return std::nullopt;
  uint64_t online = 0;
  std::error_code ec;
  // If the directory cannot be opened, ec is set and the loop runs zero times, so online stays 0
  // and the result is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(memory, ec)) {
    if (!entry.path().filename().string().starts_with("memory")) continue;
    if (platform::sysinfo::ReadValueFile(entry.path() / "online") == "1") ++online;
  }
  // Example: block size 0x8000000 is 131072 KiB, and 64 online blocks give 8388608 KiB, which
  // PhysicalMemoryGib turns into 8 GiB.
  const uint64_t kib = online * (*block_size / 1024);
  if (kib == 0) return std::nullopt;
  return kib;
}

std::optional<uint64_t> TotalMemoryBytes(const platform::sysinfo::Machine& machine) {
  const std::optional<std::string> meminfo = platform::sysinfo::ReadTextFile(machine.proc / "meminfo");
  if (!meminfo) return std::nullopt;
  std::istringstream lines(*meminfo);
  for (std::string line; std::getline(lines, line);) {
    // "MemTotal:       24682196 kB"
    if (!line.starts_with("MemTotal:")) continue;
    // The 9 skips the "MemTotal:" prefix. Only the first MemTotal line is read, and a malformed
    // one gives no value.
    std::istringstream fields(line.substr(9));
    uint64_t kib = 0;
    std::string unit;
    if (fields >> kib >> unit && unit == "kB") return kib * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

uint64_t PhysicalMemoryGib(std::optional<uint64_t> installed_kib, std::optional<uint64_t> total_bytes) {
  if (installed_kib && *installed_kib != 0) return *installed_kib >> 20;
  // Rounds up: 24682196 kB is 25274568704 bytes, about 23.5 GiB, which is reported as 24.
  if (total_bytes) return *total_bytes / kGib + (*total_bytes % kGib != 0 ? 1 : 0);
  return 0;
}

uint64_t PhysicalMemoryGib(const platform::sysinfo::Machine& machine) {
  return PhysicalMemoryGib(InstalledMemoryKib(machine), TotalMemoryBytes(machine));
}

}  // namespace reporting
