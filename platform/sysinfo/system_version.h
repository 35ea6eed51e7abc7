#pragma once

#include <optional>
#include <string>

#include "platform/sysinfo/machine.h"

namespace platform::sysinfo {

// The kernel's release text (<proc>/sys/kernel/osrelease, such as "6.1.0-18-amd64"), trimmed;
// empty when it cannot be read.
std::optional<std::string> KernelRelease(const Machine& machine);

// The hardware name uname reports for the running kernel ("x86_64", "aarch64", ...); empty when
// uname fails.
std::string MachineHardwareName();

}  // namespace platform::sysinfo
