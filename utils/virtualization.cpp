/*
 * Answers virtualisation questions from CPUID bits, a detection command's output and firmware
 * state, caching the first two per process; the getters gather live inputs and pass them to
 * overloads or *Of functions that take them as arguments.
 */
#include "utils/virtualization.h"

#include <atomic>
#include <mutex>

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/text_file.h"
#include "platform/sysinfo/virtualization.h"
#include "utils/command_capture.h"
#include "utils/cpu_info.h"

namespace utils {
namespace {

// Starts at -1 and keeps it when the command's answer is not understood; atomic because
// QueryHypervisorPresent can also be called outside the once-guard.
std::atomic<int> g_hypervisor{-1};

bool IsWordCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// The bit of a CPUID register, or -1 when the leaf is missing.
int FeatureBit(const platform::sysinfo::CpuidFn& cpuid, uint32_t leaf, int bit) {
  const std::optional<platform::sysinfo::CpuidRegisters> registers = cpuid(leaf);
  if (!registers) return -1;
  // ECX is the register read for both vendors.
  return static_cast<int>((registers->ecx >> bit) & 1u);
}

}  // namespace

int GetCpuVtSupport() {
  // A function-local static: initialised once, on the first call, even with threads racing.
  static const int support = GetCpuVtSupport(platform::sysinfo::Cpuid);
  return support;
}

int GetCpuVtSupport(const platform::sysinfo::CpuidFn& cpuid) {
  const std::string vendor = CpuVendorId(cpuid);
  if (vendor == "GenuineIntel") return FeatureBit(cpuid, 1, 5);
  if (vendor == "AuthenticAMD") return FeatureBit(cpuid, 0x80000001u, 2);
  return -1;
}

int GetHypervisorPresent() {
  static std::once_flag once;
  std::call_once(once, QueryHypervisorPresent);
  return g_hypervisor.load();
}

void QueryHypervisorPresent() {
  const int state = HypervisorStateOf(RunCommandCapture(platform::sysinfo::kDetectVirtCommand));
  if (state != -1) g_hypervisor.store(state);
}

int HypervisorStateOf(std::string_view output) {
  const std::string_view word = platform::sysinfo::Trim(output);
  if (word == "none") return 0;
  // "none" is tested before the character check; upper-case output such as "KVM" fails that check
  // and gives -1.
  if (word.empty()) return -1;
  for (char c : word) {
    if (!IsWordCharacter(c)) return -1;
  }
  return 1;
}

int GetVtEnabled() {
  return VtEnabledOf(GetHypervisorPresent(), GetCpuVtSupport(),
                     platform::sysinfo::VirtFirmwareEnabled(*platform::sysinfo::CurrentMachine()));
}

int VtEnabledOf(int hypervisor, int support, bool firmware_enabled) {
  if (hypervisor == 1) return 1;
  if (support == -1) return -1;
  return support == 1 && firmware_enabled ? 1 : 0;
}

}  // namespace utils
