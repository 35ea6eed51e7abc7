#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// Opens every running process whose executable file name equals `exe_name` (ASCII letters
// compared without case) as a process descriptor (pidfd); the caller closes each. Processes
// that cannot be opened are skipped. Both lookups read the current machine's proc tree
// (platform/sysinfo/machine.h).
std::vector<int> OpenProcessesByName(const wchar_t* exe_name);

// The pid of the first such process, or 0.
uint32_t FindProcessId(const wchar_t* exe_name);

// The file name of the running executable; empty on failure.
std::wstring GetExeFileName();

// The folder of the file that holds the program's code (here: the executable); empty on failure.
std::wstring GetModuleDirectory();

}  // namespace utils
