#include "platform/sysinfo/virtualization.h"

#include <sstream>
#include <string>

#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {

bool VirtFirmwareEnabled(const Machine& machine) {
  const std::optional<std::string> cpuinfo = ReadTextFile(machine.proc / "cpuinfo");
  if (!cpuinfo) return false;
  std::istringstream lines(*cpuinfo);
  for (std::string line; std::getline(lines, line);) {
    // "flags\t\t: fpu vme ... vmx ..." on x86.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(std::string_view(line).substr(0, colon)) != "flags") continue;
    std::istringstream flags(line.substr(colon + 1));
    for (std::string flag; flags >> flag;) {
      if (flag == "vmx" || flag == "svm") return true;
    }
  }
  return false;
}

}  // namespace platform::sysinfo
