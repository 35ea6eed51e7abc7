#pragma once

#include <string_view>

namespace utils {

// The machine-wide single-instance test over the named mutex "Global\<name>": true when another
// process holds (or an unreadable object blocks) that name; otherwise this process creates and
// owns the mutex until it ends, so later calls, here or elsewhere, answer true.
bool IsInstanceRunning(std::string_view name);

}  // namespace utils
