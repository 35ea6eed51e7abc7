#include "platform/sysinfo/cpuid.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform::sysinfo {

std::optional<CpuidRegisters> Cpuid(uint32_t leaf) {
#if defined(__x86_64__) || defined(__i386__)
  CpuidRegisters r;
  // __get_cpuid_count compares the leaf with the highest leaf of its range first.
  if (__get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) return std::nullopt;
  return r;
#else
  (void)leaf;
  return std::nullopt;
#endif
}

}  // namespace platform::sysinfo
