/*
 * Reports elevation as an effective user id of 0, and Windows 7 as never.
 */
#include "utils/elevation.h"

#include <unistd.h>

namespace utils {

bool IsProcessElevated() { return geteuid() == 0; }

bool IsWindows7() { return false; }

}  // namespace utils
