#pragma once

#include <string>

#include "platform/sysinfo/cpuid.h"

namespace utils {

// Processor vendor codes.
inline constexpr int kCpuVendorUnknown = 0;  // the processor reports no basic leaves
inline constexpr int kCpuVendorIntel = 1;
inline constexpr int kCpuVendorAmd = 2;
inline constexpr int kCpuVendorOther = 3;

// The vendor code's text form: "Unknown", "Intel", "AMD", "Other"; "Unknown" for any other code.
const char* CpuVendorText(int vendor);

// The twelve characters of the vendor id (EBX, EDX, ECX of leaf 0, such as "GenuineIntel");
// empty when there is no leaf 0.
std::string CpuVendorId(const platform::sysinfo::CpuidFn& cpuid);

// The processor's vendor code and brand text, asked afresh at every call. The brand (the text
// of the extended leaves 0x80000002-0x80000004 up to its first NUL, blanks kept) replaces
// `*brand` only when the processor reports one that does not start with NUL.
void GetCpuInfo(int* vendor, std::string* brand);

// The same from the given CPUID answers.
void GetCpuInfo(const platform::sysinfo::CpuidFn& cpuid, int* vendor, std::string* brand);

}  // namespace utils
