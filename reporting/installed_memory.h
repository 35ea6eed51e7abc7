#pragma once

#include <cstdint>
#include <optional>

#include "platform/sysinfo/machine.h"

// How much memory the machine has, for the "physical_memory" report parameter and the environment
// record.
namespace reporting {

// KiB of installed memory: the memory blocks under <sys>/devices/system/memory whose "online"
// reads 1, times block_size_bytes (hexadecimal). Empty when that cannot be read or gives 0.
std::optional<uint64_t> InstalledMemoryKib(const platform::sysinfo::Machine& machine);

// Bytes of memory the kernel manages: MemTotal of <proc>/meminfo. Empty when it cannot be read.
std::optional<uint64_t> TotalMemoryBytes(const platform::sysinfo::Machine& machine);

// Whole GiB: the installed KiB shifted right by 20 (rounded down); without them, the total
// bytes divided by 2^30 and rounded up; 0 without either.
uint64_t PhysicalMemoryGib(std::optional<uint64_t> installed_kib, std::optional<uint64_t> total_bytes);

// The same for the machine's memory blocks and MemTotal: the report parameter and the
// environment record's "physical_memory".
uint64_t PhysicalMemoryGib(const platform::sysinfo::Machine& machine);

}  // namespace reporting
