/*
 * Builds the system summary for the diagnosis log as label and value pairs. The values come from
 * Linux sources: os-release under the environment's system root, cpuinfo and meminfo in the
 * machine's proc tree, the DMI board name in sysfs, and a registry value for the performance mode.
 * QueryWmi answers the two Windows queries the summary asks by reading those files instead. Any
 * value that cannot be read becomes an empty string rather than dropping its pair. The text
 * builders, OsVersionText and MemoryText, take their inputs as arguments, so they can be called
 * without reading the machine.
 */
#include "common/feedback/system_summary.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <sstream>
#include <string_view>

#include "common/feedback/diagnosis_environment.h"
#include "common/feedback/display_adapters.h"
#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/system_version.h"
#include "platform/sysinfo/text_file.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/system_version.h"
#include "utils/text.h"

namespace diagnosis {
namespace {

constexpr wchar_t kPerformanceKey[] = L"SOFTWARE\\Corvane\\Zerivivo\\Settings\\Common";

// A value of an os-release line: quotes removed, backslash escapes resolved.
std::string OsReleaseValue(std::string_view raw) {
  raw = platform::sysinfo::Trim(raw);
  // Quotes are removed only when both ends carry the same kind of quote. A value with a single
  // quote at one end keeps it.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash is dropped and the character after it is kept as it stands, so \" gives ". A
    // backslash that ends the value is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  return value;
}

std::string PrettyName() {
  // The file is read under the environment's system root, not the fixed root, so the model
  // machine's file is the one used.
  const std::optional<std::string> text =
      platform::sysinfo::ReadTextFile(CurrentEnvironment()->system_root / "etc/os-release", 1 << 16);
  if (text) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("PRETTY_NAME=")) {
        // The offset 12 is the length of "PRETTY_NAME=". An empty value lets a later PRETTY_NAME
        // line be tried.
        std::string name = OsReleaseValue(std::string_view(line).substr(12));
        if (!name.empty()) return name;
      }
    }
  }
  // With no file or no non-empty name, the fallback is "Linux".
  return "Linux";
}

// A "name: value" field of a /proc file such as cpuinfo or meminfo, trimmed; the first one.
std::optional<std::string> ProcField(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    // The key before the first colon is compared after trimming, so "model name\t: X" matches
    // "model name" and gives "X".
    if (colon == std::string::npos || platform::sysinfo::Trim(std::string_view(line).substr(0, colon)) != name) continue;
    return std::string(platform::sysinfo::Trim(std::string_view(line).substr(colon + 1)));
  }
  return std::nullopt;
}

// A meminfo amount ("16315392 kB") in bytes; 0 when absent or unreadable.
uint64_t MeminfoBytes(const std::string& meminfo, std::string_view name) {
  const std::optional<std::string> field = ProcField(meminfo, name);
  if (!field) return 0;
  try {
    // stoull stops at the first non-digit, so "16315392 kB" gives 16315392, which is
    // 16,706,961,408 bytes.
    return std::stoull(*field) * 1024;
  } catch (...) {
    return 0;
  }
}

std::optional<std::string> Meminfo() {
  return platform::sysinfo::ReadTextFile(platform::sysinfo::CurrentMachine()->proc / "meminfo");
}

std::wstring MemorySummary() {
  const std::optional<std::string> meminfo = Meminfo();
  if (!meminfo) return {};
  // MemAvailable and MemTotal are read from one read of meminfo. A missing total makes MemoryText
  // return empty.
  return MemoryText(MeminfoBytes(*meminfo, "MemAvailable"), MeminfoBytes(*meminfo, "MemTotal"));
}

std::wstring GraphicsCards() {
  std::wstring text;
  for (const AdapterInfo& adapter : EnumDisplayAdapters()) {
    if (!text.empty()) text += L"\n";
    // One line per adapter, as the name followed by its driver date in parentheses, with lines
    // joined by a newline.
    text += adapter.name + L"(" + adapter.driver_date + L")";
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> GetSystemSummary() {
  const ClientPaths& paths = ClientPaths::Instance();
  // The pairs keep this fixed order, and every value is a string, empty when its source cannot be
  // read.
  return {
      {L"操作系统", GetOsVersionText()},
      {L"CPU型号", QueryWmi(L"SELECT * FROM Win32_Processor", L"Name").value_or(L"")},
      {L"主板", QueryWmi(L"SELECT * FROM Win32_BaseBoard", L"Product").value_or(L"")},
      {L"内存", MemorySummary()},
      {L"显卡型号", GraphicsCards()},
      {L"OpenGL版本", utils::Utf8ToWide(CurrentEnvironment()->opengl_version())},
      {L"Pavoli版本", paths.GetVersion()},
      {L"Pavoli路径", paths.GetComponentDir(1)},
      {L"性能配置", GetPerformanceModeText()},
  };
}

std::wstring GetOsVersionText() {
  const std::optional<std::string> release =
      platform::sysinfo::KernelRelease(*platform::sysinfo::CurrentMachine());
  // A missing kernel release becomes an empty string, not a missing part.
  return OsVersionText(PrettyName(), utils::CpuArchitectureOf(platform::sysinfo::MachineHardwareName()),
                       release.value_or(""));
}

std::wstring OsVersionText(const std::string& pretty_name, const std::string& architecture,
                           const std::string& release) {
  std::wstring text = utils::Utf8ToWide(pretty_name);
  // Only "x64" and "x86" add a suffix. Any other architecture adds nothing.
  if (architecture == "x64") text += L" 64位";
  if (architecture == "x86") text += L" 32位";
  // The release stands where Windows names its display version; the blank comes in any case.
  return text + L" " + utils::Utf8ToWide(release);
}

std::optional<std::wstring> QueryWmi(const std::wstring& query, const std::wstring& property) {
  const std::shared_ptr<const platform::sysinfo::Machine> machine = platform::sysinfo::CurrentMachine();
  std::optional<std::string> value;
  // Only two query and property pairs are answered, each from a Linux file. Any other pair gives
  // no value.
  if (query == L"SELECT * FROM Win32_Processor" && property == L"Name") {
    if (const std::optional<std::string> cpuinfo = platform::sysinfo::ReadTextFile(machine->proc / "cpuinfo")) {
      value = ProcField(*cpuinfo, "model name");
    }
  } else if (query == L"SELECT * FROM Win32_BaseBoard" && property == L"Product") {
    // The board name is read from sysfs, and a file that cannot be read gives no value.
    value = platform::sysinfo::ReadValueFile(machine->sys / "class/dmi/id/board_name");
  }
  if (!value) return std::nullopt;
  return utils::Utf8ToWide(*value);
}

std::wstring GetPerformanceModeText() {
  static constexpr const wchar_t* kModes[] = {L"高", L"中", L"低", L"自定义"};
  // An absent value gives an empty text.
  const std::optional<uint64_t> mode = utils::RegReadQword(HKEY_CURRENT_USER, kPerformanceKey, L"PerformanceMode");
  if (!mode) return {};
  // Only the low 32 bits are used as the index. For example, 3 picks the fourth entry, and 4 or
  // more gives empty text.
  const uint32_t low = static_cast<uint32_t>(*mode);
  return low < std::size(kModes) ? kModes[low] : L"";
}

uint64_t TotalMemoryBytes() {
  const std::optional<std::string> meminfo = Meminfo();
  return meminfo ? MeminfoBytes(*meminfo, "MemTotal") : 0;
}

std::wstring MemoryText(uint64_t available_bytes, uint64_t total_bytes) {
  // A total of 0, as when meminfo could not be read, gives empty text rather than "0GB".
  if (total_bytes == 0) return {};
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // The total is rounded up and the available amount below is rounded down. For example,
  // 16,706,961,408 bytes is about 15.6 GiB and shows as 16.
  const uint64_t total = (total_bytes >> 30) + ((total_bytes & (kGiB - 1)) != 0 ? 1 : 0);  // rounded up
  return fmt::format(L"{}GB（可用）/ {}GB（总内存）", available_bytes >> 30, total);
}

}  // namespace diagnosis
