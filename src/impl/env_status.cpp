/*
 * Gathers the machine's virtualisation states and its base board's maker, and sends them as one
 * "env_status" event through the process-wide EventReporter.
 */
#include "src/impl/env_status.h"

#include <memory>
#include <mutex>

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/virtualization.h"
#include "reporting/event_reporter.h"
#include "utils/base_board.h"
#include "utils/virtualization.h"

void ReportEnvStatus(const std::string& source) {
  EventReporter& reporter = EventReporter::Instance();
  // The base-board query runs once per process behind this flag, and concurrent callers wait until
  // it ends.
  static std::once_flag board_queried;
  std::call_once(board_queried, utils::QueryBaseBoardVendor);
  const std::shared_ptr<const platform::sysinfo::Machine> machine = platform::sysinfo::CurrentMachine();
  // hyperv_state and vt_support go out as the numbers the utils calls return; vt_state and
  // ept_state are booleans mapped to "1" or "0".
  reporter.ReportEvent("env_status", {
                                         {"source", source},
                                         {"hyperv_state", std::to_string(utils::GetHypervisorPresent())},
                                         {"vt_state", platform::sysinfo::VirtFirmwareEnabled(*machine) ? "1" : "0"},
                                         {"vt_support", std::to_string(utils::GetCpuVtSupport())},
                                         {"ept_state", platform::sysinfo::SlatEnabled(*machine) ? "1" : "0"},
                                         {"base_board_vendor", utils::GetBaseBoardVendor()},
                                     });
}
