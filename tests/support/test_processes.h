#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysinfo/machine.h"

// The processes a test looks at: its own, never every process of a name on the machine (another
// run of the suite or a demo may run the same programs).
namespace testsupport {

// Opens every process whose executable is named `name` and lies under `folder` (the test's
// sandbox or a root of its own) as a process descriptor (pidfd); the caller closes each.
std::vector<int> OpenProcessesUnder(const std::filesystem::path& folder, const std::string& name);

// While it lives, the product's process lookups (utils/processes.h) read a proc tree that holds
// the current machine's other entries but, of the processes, only those shown to it: for tests
// of what the product does when a program of some name runs, whatever else runs on the machine.
class ProcessView {
 public:
  ProcessView();
  // The lookups read the machine they read before.
  ~ProcessView();
  ProcessView(const ProcessView&) = delete;
  ProcessView& operator=(const ProcessView&) = delete;

  // The lookups see process `pid` from now on, as long as it runs.
  void Show(pid_t pid) const;

 private:
  std::filesystem::path tree_;
  std::shared_ptr<const platform::sysinfo::Machine> replaced_;
};

}  // namespace testsupport
