#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysinfo/cpuid.h"

// Where the diagnosis module takes its facts from that the machine model (/proc and /sys, see
// platform/sysinfo/machine.h), the registry and the client's folders do not cover. The defaults
// are the running system's; tests replace them.
namespace diagnosis {

struct Environment {
  // The file-system root of /etc/os-release, the PCI devices and the PCI names.
  std::filesystem::path system_root = "/";
  // The journal reader that exports the event logs (never looked up in PATH).
  std::filesystem::path journalctl = "/usr/bin/journalctl";
  platform::sysinfo::CpuidFn cpuid;
  // Opens the processes of an executable name as process descriptors (utils::OpenProcessesByName).
  std::function<std::vector<int>(const wchar_t* exe_name)> open_processes;
  // The OpenGL version text once the graphics detection has finished.
  std::function<std::string()> opengl_version;
  // What all log trees of one collection may copy together.
  uint64_t log_tree_budget = uint64_t{256} << 20;
  // Where each event log stops.
  uint64_t event_log_limit = uint64_t{50} << 20;
};

// The running system: CPUID, the process list, the process-wide graphics detector.
Environment SystemEnvironment();

// The environment in use: the running system's unless a test has replaced it.
std::shared_ptr<const Environment> CurrentEnvironment();

// Replaces the environment for the whole process; nullptr goes back to the running system.
void SetEnvironmentForTesting(std::shared_ptr<const Environment> environment);

}  // namespace diagnosis
