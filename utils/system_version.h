#pragma once

#include <string>

namespace utils {

// The system's version as "major.minor.build" in decimal, taken from the leading numbers of the
// kernel release ("6.1.0-18-amd64" gives "6.1.0"; a missing minor or build number counts as 0;
// the build keeps its low 16 bits). Empty when the release cannot be read or does not start
// with a number.
std::string GetOsVersion();

// The processor architecture of the running kernel: "x86", "ARM", "IA64", "x64", "ARM64" or
// "Unknown".
std::string GetCpuArchitecture();

// The same for a hardware name as uname reports it ("x86_64", "aarch64", "i686", "armv7l", ...).
std::string CpuArchitectureOf(const std::string& machine_name);

}  // namespace utils
