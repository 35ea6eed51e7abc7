/*
 * Gathers the whole text of the diagnosis log in memory and then writes it into the bundle folder.
 * LogText takes CPUID and process lookups from the current environment, versions and the channel
 * from the client's paths, and the rest from the display-adapter and system-summary helpers.
 * ProcessLines adds one line per client process name and one per matching own-copy process. The
 * folder is opened only after the text is complete, so no file is held open during the slow
 * sampling.
 */
#include "common/feedback/diagnosis_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "common/feedback/diagnosis_environment.h"
#include "common/feedback/display_adapters.h"
#include "common/feedback/file_util.h"
#include "common/feedback/process_samplers.h"
#include "common/feedback/system_summary.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/cpu_info.h"
#include "utils/system_version.h"
#include "utils/text.h"

namespace diagnosis {
namespace {

// Each of these names always gives exactly one line; when no process runs, its load and memory are
// both 0.
constexpr const wchar_t* kClientProcesses[] = {L"KenduHeadless.exe", L"Zerivivo.exe", L"DuroviraZuraz.exe"};
// These names give one line per matching process, and no line at all when no copy runs from a path
// containing "Zerivivo".
constexpr const wchar_t* kOwnCopyProcesses[] = {L"DravoAppEx.exe", L"DravoAppHost.exe"};

// A text stream's line end, as the Windows build writes it.
constexpr char kLineEnd[] = "\r\n";

void CloseAll(const std::vector<int>& handles) {
  for (int handle : handles) ::close(handle);
}

// "<name> cpu:<usage> private memory:<KiB>", the usage in the stream's default format.
std::string ProcessLine(const wchar_t* name, double cpu, uint64_t memory_kb) {
  std::ostringstream line;
  // The classic locale keeps the number format the same whatever the user's locale, for example
  // "12.5" and never "12,5".
  line.imbue(std::locale::classic());
  line << utils::WideToAnsi(name) << " cpu:" << cpu << " private memory:" << memory_kb << kLineEnd;
  return line.str();
}

std::string ProcessLines(const Environment& environment) {
  std::string text;
  for (const wchar_t* name : kClientProcesses) {
    const std::vector<int> handles = environment.open_processes(name);
    // The load is that of the first process found, the memory that of all of them.
    const pid_t first = handles.empty() ? 0 : PidOfProcessHandle(handles[0]);  // -1: it has ended
    // A first pid of 0 or -1 gives a load of 0, while the memory sum below still runs over every
    // handle.
    const double cpu = first > 0 ? GetProcessCpuUsage(static_cast<uint32_t>(first)) : 0;
    uint64_t memory_kb = 0;
    for (int handle : handles) memory_kb += GetProcessPrivateMemoryKb(handle);
    // Every handle opened for this name is closed, including those whose process has ended.
    CloseAll(handles);
    text += ProcessLine(name, cpu, memory_kb);
  }
  for (const wchar_t* name : kOwnCopyProcesses) {
    const std::vector<int> handles = environment.open_processes(name);
    for (int handle : handles) {
      // Only the client's own copies, which run from its folder.
      const pid_t pid = PidOfProcessHandle(handle);
      // A process whose pid cannot be read, or whose module path lacks "Zerivivo", is skipped; its
      // handle is still closed after the loop.
      if (pid <= 0 || ProcessModulePath(pid).find("Zerivivo") == std::string::npos) continue;
      text += ProcessLine(name, GetProcessCpuUsage(static_cast<uint32_t>(pid)), GetProcessPrivateMemoryKb(handle));
    }
    CloseAll(handles);
  }
  return text;
}

std::string LogText() {
  const std::shared_ptr<const Environment> environment = CurrentEnvironment();
  const ClientPaths& paths = ClientPaths::Instance();
  std::string text;
  // Appends CR LF to each line, the same ending that ProcessLine puts on the process lines.
  const auto line = [&](const std::string& content) { text += content + kLineEnd; };

  int vendor = 0;
  std::string brand;
  utils::GetCpuInfo(environment->cpuid, &vendor, &brand);
  line("CPU: " + brand);
  line("windows version: " + utils::GetOsVersion());
  // This line is only a header; the adapter names follow on lines of their own, each name once and
  // in byte order.
  line("GPU: ");
  for (const std::string& name : DisplayAdapterNames()) line(name);
  line("MainVersion: " + utils::WideToUtf8(paths.GetVersion()));
  line("ZerivivoVersion: " + utils::WideToUtf8(paths.GetComponentVersion(1)));
  line("ImageVersion: " + utils::WideToUtf8(paths.GetComponentVersion(3)));
  line("KenduVersion: " + utils::WideToUtf8(paths.GetComponentVersion(2)));
  line("GUID: " + TolvexClient::TolvexDeviceId());
  line("ChannelId: " + std::to_string(static_cast<uint32_t>(paths.GetChannelId())));
  line("env detect desc: ");
  for (const auto& [key, value] : GetSystemSummary()) line(utils::WideToAnsi(key) + ": " + utils::WideToAnsi(value));
  // The process lines already end in CR LF, so they are appended directly and not through line().
  text += ProcessLines(*environment);
  line("system cpu usage:" + std::to_string(SystemCpuUsage()));
  return text;
}

}  // namespace

void WriteDiagnosisLog(const std::filesystem::path& bundle_folder) {
  const std::string text = LogText();
  // O_NOFOLLOW makes the open fail when the bundle folder is a symbolic link, and in that case
  // nothing is written.
  const UniqueFd folder(::open(bundle_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  ::unlinkat(folder.get(), kDiagnosisLogName, 0);
  // Any earlier log was unlinked just before, so the exclusive create fails only if the name
  // reappears or the folder refuses it; the result of WriteAll is ignored.
  const UniqueFd file(CreateExclusive(folder.get(), kDiagnosisLogName));
  if (file.get() >= 0) WriteAll(file.get(), text);
}

}  // namespace diagnosis
