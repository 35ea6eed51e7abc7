#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The system summary of the diagnosis log: the machine's facts in the words support staff read.
namespace diagnosis {

// (key, value) pairs in their fixed order: operating system, CPU model, main board, memory,
// graphics cards, OpenGL version, client version and folder, performance mode.
std::vector<std::pair<std::wstring, std::wstring>> GetSystemSummary();

// The operating system: the distribution's PRETTY_NAME (etc/os-release beneath the system root,
// else "Linux"), the word size, a blank and the kernel release.
std::wstring GetOsVersionText();
// The same from its parts; `architecture` as utils::GetCpuArchitecture names it: "x64" adds
// " 64位", "x86" adds " 32位", others nothing.
std::wstring OsVersionText(const std::string& pretty_name, const std::string& architecture,
                           const std::string& release);

// The two management queries the summary asks, answered from the machine model: the processor's
// "Name" ("model name" of cpuinfo) and the base board's "Product" (the DMI board name). Any
// other query or property, or a fact that cannot be read, gives no value.
std::optional<std::wstring> QueryWmi(const std::wstring& query, const std::wstring& property);

// The client's performance mode (REG_QWORD "PerformanceMode" in the user's settings): "高",
// "中", "低", "自定义" for 0 to 3; empty for any other value, type or none.
std::wstring GetPerformanceModeText();

// The machine's total memory in bytes (MemTotal of meminfo); 0 when it cannot be read.
uint64_t TotalMemoryBytes();

// "{}GB（可用）/ {}GB（总内存）": available memory rounded down, total rounded up to whole GiB;
// empty when the total is 0.
std::wstring MemoryText(uint64_t available_bytes, uint64_t total_bytes);

}  // namespace diagnosis
