#pragma once

#include <string>

#include "platform/sysinfo/machine.h"

namespace platform::sysinfo {

// The base board's maker as the firmware's DMI table names it (<sys>/class/dmi/id/board_vendor,
// as it stands, line end included); empty when it cannot be read.
std::string ReadBoardVendor(const Machine& machine);

}  // namespace platform::sysinfo
