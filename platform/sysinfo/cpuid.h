#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::sysinfo {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// A source of CPUID answers: the registers of a leaf (sub-leaf 0), or nothing when the
// processor does not have that leaf.
using CpuidFn = std::function<std::optional<CpuidRegisters>(uint32_t leaf)>;

// CPUID on this processor. The highest leaf of the leaf's range (basic or extended) is checked
// first: a leaf above it, or a processor without CPUID, gives nothing.
std::optional<CpuidRegisters> Cpuid(uint32_t leaf);

}  // namespace platform::sysinfo
