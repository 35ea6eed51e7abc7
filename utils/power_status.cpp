/*
 * Fills a PowerStatus from the current machine's power reading, copying only the AC line state and
 * battery presence; power_strategy is never touched.
 */
#include "utils/power_status.h"

#include "platform/sysinfo/machine.h"
#include "platform/sysinfo/power.h"

namespace utils {

void GetPowerStatus(PowerStatus* status) {
  const std::optional<platform::sysinfo::PowerState> state =
      platform::sysinfo::ReadPowerState(*platform::sysinfo::CurrentMachine());
  if (!state) return;
  status->ac_line_status = state->ac_line_status;
  status->has_battery = state->system_battery;
}

}  // namespace utils
