/*
 * Reads the board vendor from the DMI files under the machine's sys root, or gives an empty
 * string.
 */
#include "platform/sysinfo/base_board.h"

#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {

std::string ReadBoardVendor(const Machine& machine) {
  return ReadTextFile(machine.sys / "class" / "dmi" / "id" / "board_vendor").value_or("");
}

}  // namespace platform::sysinfo
