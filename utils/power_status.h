#pragma once

#include <cstdint>

namespace utils {

struct PowerStatus {
  int32_t ac_line_status = 255;  // 0 off line, 1 on line, 255 not known
  int32_t power_strategy = 0;    // nothing fills it
  bool has_battery = false;      // a system battery is present
};

// Fills the record from the machine's power supplies (platform::sysinfo::ReadPowerState);
// leaves it as it is when they cannot be read.
void GetPowerStatus(PowerStatus* status);

}  // namespace utils
