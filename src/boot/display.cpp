/*
 * Logs that no display exists and always returns an empty optional.
 */
#include "src/boot/display.h"

#include "utils/logger.h"

std::optional<Display> OpenDisplay() {
  Log("no display: this build has no window-system backend");
  return std::nullopt;
}
