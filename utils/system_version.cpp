/*
 * Turns the kernel release into a three-part version through LeadingNumbers, and maps uname's
 * hardware name onto a fixed set of architecture labels.
 */
#include "utils/system_version.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/system_version.h"

namespace utils {
namespace {

// Up to three dot-separated numbers at the start of `text`; empty when it does not start with one.
std::optional<std::array<uint32_t, 3>> LeadingNumbers(const std::string& text) {
  std::array<uint32_t, 3> numbers{};
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  // Numbers missing after a stop keep their zero start: "4.19-rc1" gives 4, 19, 0.
  for (size_t i = 0; i < numbers.size(); ++i) {
    const auto [next, error] = std::from_chars(position, end, numbers[i]);
    // A non-digit or a value beyond 32 bits fails from_chars; failing on the first number rejects
    // the whole text.
    if (error != std::errc()) {
      if (i == 0) return std::nullopt;
      break;
    }
    position = next;
    if (position == end || *position != '.') break;
    ++position;
  }
  return numbers;
}

}  // namespace

std::string GetOsVersion() {
  const std::optional<std::string> release = platform::sysinfo::KernelRelease(*platform::sysinfo::CurrentMachine());
  if (!release) return {};
  const std::optional<std::array<uint32_t, 3>> numbers = LeadingNumbers(*release);
  if (!numbers) return {};
  return fmt::format("{}.{}.{}", (*numbers)[0], (*numbers)[1], (*numbers)[2] & 0xFFFFu);
}

std::string GetCpuArchitecture() { return CpuArchitectureOf(platform::sysinfo::MachineHardwareName()); }

std::string CpuArchitectureOf(const std::string& machine_name) {
  if (machine_name == "x86_64" || machine_name == "amd64") return "x64";
  if (machine_name == "aarch64" || machine_name == "arm64") return "ARM64";
  if (machine_name == "ia64") return "IA64";
  // Matches only i386 through i686; names such as "i86" or "i786" fall through to "Unknown".
  if (machine_name.size() == 4 && machine_name[0] == 'i' && machine_name.substr(2) == "86" &&
      machine_name[1] >= '3' && machine_name[1] <= '6') {
    return "x86";
  }
  // A prefix test placed after the exact arm64 names, so "armv7l" gives "ARM" while "arm64" has
  // already given "ARM64".
  if (machine_name.rfind("arm", 0) == 0) return "ARM";
  return "Unknown";
}

}  // namespace utils
