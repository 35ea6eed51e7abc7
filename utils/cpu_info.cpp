/*
 * Reads the processor's vendor and brand from CPUID answers through a replaceable query function,
 * so fixed registers can be fed in. The vendor id is the twelve bytes of leaf 0's EBX, EDX and
 * ECX. The brand is the 48 bytes of three extended leaves.
 */
#include "utils/cpu_info.h"

#include <array>
#include <cstring>

namespace utils {
namespace {

std::string VendorIdOf(const platform::sysinfo::CpuidRegisters& leaf0) {
  char id[12];
  // Copying in EBX, EDX, ECX order yields the id as the processor spells it, such as
  // "GenuineIntel".
  std::memcpy(id, &leaf0.ebx, 4);
  std::memcpy(id + 4, &leaf0.edx, 4);
  std::memcpy(id + 8, &leaf0.ecx, 4);
  return std::string(id, sizeof id);
}

}  // namespace

const char* CpuVendorText(int vendor) {
  constexpr std::array<const char*, 4> kNames = {"Unknown", "Intel", "AMD", "Other"};
  return vendor >= 0 && vendor < static_cast<int>(kNames.size()) ? kNames[vendor] : kNames[0];
}

std::string CpuVendorId(const platform::sysinfo::CpuidFn& cpuid) {
  const std::optional<platform::sysinfo::CpuidRegisters> leaf0 = cpuid(0);
  return leaf0 ? VendorIdOf(*leaf0) : std::string();
}

void GetCpuInfo(int* vendor, std::string* brand) { GetCpuInfo(platform::sysinfo::Cpuid, vendor, brand); }

void GetCpuInfo(const platform::sysinfo::CpuidFn& cpuid, int* vendor, std::string* brand) {
  char text[49] = {};  // three leaves of 16 bytes and a NUL
  bool complete = true;
  // The loop stops at the first extended leaf that does not answer; complete stays false, so the
  // brand is left untouched.
  for (uint32_t i = 0; i < 3 && complete; ++i) {
    const std::optional<platform::sysinfo::CpuidRegisters> leaf = cpuid(0x80000002u + i);
    complete = leaf.has_value();
    if (!complete) break;
    const uint32_t registers[4] = {leaf->eax, leaf->ebx, leaf->ecx, leaf->edx};
    // Each leaf fills 16 bytes in EAX, EBX, ECX, EDX order. text[48] is never written, so the text
    // always ends in a NUL.
    std::memcpy(text + 16 * i, registers, sizeof registers);
  }
  if (complete && text[0] != '\0') *brand = text;

  const std::optional<platform::sysinfo::CpuidRegisters> leaf0 = cpuid(0);
  // Leaf 0's EAX is the highest basic leaf; zero, or a value negative as int32, gives Unknown. The
  // vendor is always set, unlike the brand.
  if (!leaf0 || static_cast<int32_t>(leaf0->eax) <= 0) {
    *vendor = kCpuVendorUnknown;
    return;
  }
  const std::string id = VendorIdOf(*leaf0);
  *vendor = id == "GenuineIntel" ? kCpuVendorIntel : id == "AuthenticAMD" ? kCpuVendorAmd : kCpuVendorOther;
}

}  // namespace utils
