/*
 * Reads the kernel release from the machine's proc tree, while the hardware name comes from uname
 * of the running kernel, which a Machine cannot redirect.
 */
#include "platform/sysinfo/system_version.h"

#include <sys/utsname.h>

#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {

std::optional<std::string> KernelRelease(const Machine& machine) {
  return ReadValueFile(machine.proc / "sys" / "kernel" / "osrelease");
}

std::string MachineHardwareName() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return name.machine;
}

}  // namespace platform::sysinfo
