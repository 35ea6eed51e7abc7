#include "platform/sysinfo/virtualization.h"

#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {
namespace {

// Whether a line of <proc>/cpuinfo named `field` ("flags\t\t: fpu vme ...") lists one of `words`
// as a whole word; false when the file cannot be read.
bool CpuinfoListsWord(const Machine& machine, std::string_view field, std::initializer_list<std::string_view> words) {
  const std::optional<std::string> cpuinfo = ReadTextFile(machine.proc / "cpuinfo");
  if (!cpuinfo) return false;
  std::istringstream lines(*cpuinfo);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(std::string_view(line).substr(0, colon)) != field) continue;
    std::istringstream flags(line.substr(colon + 1));
    for (std::string flag; flags >> flag;) {
      for (std::string_view word : words) {
        if (flag == word) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool VirtFirmwareEnabled(const Machine& machine) { return CpuinfoListsWord(machine, "flags", {"vmx", "svm"}); }

bool SlatEnabled(const Machine& machine) {
  // Kernels since 5.8 list Intel's EPT in the "vmx flags" line; older ones in "flags".
  return CpuinfoListsWord(machine, "flags", {"ept", "npt"}) || CpuinfoListsWord(machine, "vmx flags", {"ept"});
}

}  // namespace platform::sysinfo
