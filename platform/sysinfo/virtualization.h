#pragma once

#include "platform/sysinfo/machine.h"

namespace platform::sysinfo {

// Asks whether this system runs under a hypervisor: it prints "none" on bare metal, otherwise
// the name of the hypervisor ("kvm", "microsoft", ...).
inline constexpr char kDetectVirtCommand[] = "/usr/bin/systemd-detect-virt --vm";

// Whether the firmware lets the processor's virtualisation extensions be used. The kernel lists
// the "vmx" (Intel) or "svm" (AMD) flag in /proc/cpuinfo only when they can be; false when the
// file cannot be read.
bool VirtFirmwareEnabled(const Machine& machine);

// Whether the processor's second-level address translation can be used: Intel's "ept" or AMD's
// "npt" among the "flags" of /proc/cpuinfo, or "ept" among its "vmx flags"; false when the file
// cannot be read.
bool SlatEnabled(const Machine& machine);

}  // namespace platform::sysinfo
