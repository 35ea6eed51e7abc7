#pragma once

#include <string_view>

#include "platform/sysinfo/cpuid.h"

// Hardware virtualisation facts as tri-states: -1 not known, 0 no, 1 yes.
namespace utils {

// Whether the processor has hardware virtualisation (Intel VMX: leaf 1, ECX bit 5; AMD SVM:
// leaf 0x80000001, ECX bit 2); -1 for other vendors. Computed once per process.
int GetCpuVtSupport();

// The same from the given CPUID answers, computed at every call.
int GetCpuVtSupport(const platform::sysinfo::CpuidFn& cpuid);

// Whether the system runs under a hypervisor, asked once per process (QueryHypervisorPresent).
int GetHypervisorPresent();

// Runs the hypervisor question (platform::sysinfo::kDetectVirtCommand) and, when its answer is
// understood, stores it as the process's hypervisor value; otherwise the value stays as it was.
void QueryHypervisorPresent();

// The answer of the hypervisor question: "none" (bare metal) is 0, the name of a hypervisor (a
// word of lower-case letters, digits, "-" and "_") is 1, anything else (such as nothing at all,
// when the command is missing) is -1. Blanks and line ends around the word do not count.
int HypervisorStateOf(std::string_view output);

// Whether hardware virtualisation can be used: 1 under a hypervisor, whatever the processor
// says; else -1 when support is not known, 1 when the processor supports it and the firmware
// has it switched on, 0 otherwise. Asked afresh at every call from the cached values.
int GetVtEnabled();

// The same decision from its three inputs.
int VtEnabledOf(int hypervisor, int support, bool firmware_enabled);

}  // namespace utils
