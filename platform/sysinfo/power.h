#pragma once

#include <cstdint>
#include <optional>

#include "platform/sysinfo/machine.h"

namespace platform::sysinfo {

struct PowerState {
  // 0 off line (running on battery), 1 on line (mains), 255 not known.
  uint8_t ac_line_status = 255;
  // A battery that powers the system is present.
  bool system_battery = false;
};

// The power state from the supplies under <sys>/class/power_supply; empty when that folder
// cannot be listed. Supplies with the scope "Device" (the batteries of mice, keyboards and
// other peripherals) do not count.
// - A supply of type "Battery" is a system battery unless its "present" reads 0.
// - Any other supply (Mains, USB, ...) with "online" 1 puts the line on; otherwise one with
//   "online" 0 puts it off.
// - Without such a supply the battery's "status" decides: Discharging is off line; Charging,
//   Full and Not charging are on line; anything else is not known.
// - A machine with neither (a desktop) runs from the mains: on line.
std::optional<PowerState> ReadPowerState(const Machine& machine);

}  // namespace platform::sysinfo
