/*
 * Derives the line and battery state from one pass over the entries under the machine's
 * power_supply folder. The pass gathers whether any non-battery supply reads online or offline,
 * and the status of the first present system battery. It then picks the line status in a fixed
 * order of precedence.
 */
#include "platform/sysinfo/power.h"

#include <string>
#include <system_error>

#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {
namespace {

uint8_t LineFromBatteryStatus(const std::string& status) {
  if (status == "Discharging") return 0;
  if (status == "Charging" || status == "Full" || status == "Not charging") return 1;
  return 255;
}

}  // namespace

std::optional<PowerState> ReadPowerState(const Machine& machine) {
  std::error_code ec;
  std::filesystem::directory_iterator supplies(machine.sys / "class" / "power_supply", ec);
  if (ec) return std::nullopt;

  PowerState state;
  bool line_on = false;
  bool line_off = false;
  std::optional<std::string> battery_status;
  for (; supplies != std::filesystem::directory_iterator(); supplies.increment(ec)) {
    const std::filesystem::path dir = supplies->path();
    if (ReadValueFile(dir / "scope") == "Device") continue;
    const std::optional<std::string> type = ReadValueFile(dir / "type");
    if (!type) continue;
    if (*type == "Battery") {
      if (ReadValueFile(dir / "present") == "0") continue;
      state.system_battery = true;
      // Only the first present battery's status is kept; later batteries still set system_battery.
      if (!battery_status) battery_status = ReadValueFile(dir / "status");
      continue;
    }
    const std::optional<std::string> online = ReadValueFile(dir / "online");
    // A missing "online" file sets neither flag. One supply reading "1" wins over others reading
    // "0", because line_on is tested first below.
    line_on = line_on || online == "1";
    line_off = line_off || online == "0";
  }

  if (line_on) {
    state.ac_line_status = 1;
  } else if (line_off) {
    state.ac_line_status = 0;
  } else if (state.system_battery) {
    state.ac_line_status = LineFromBatteryStatus(battery_status.value_or(""));
  } else {
    state.ac_line_status = 1;
  }
  return state;
}

}  // namespace platform::sysinfo
