#include "src/boot/window_system.h"

#include "utils/logger.h"

std::optional<WindowSystem> OpenWindowSystem() {
  Log("no display: this build has no window-system backend");
  return std::nullopt;
}
