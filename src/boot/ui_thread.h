#pragma once

#include <optional>
#include <string_view>

#include "src/boot/window_system.h"

// The entry thread as the UI thread: its display and the message loop that holds the skin and
// runs every box and window of the process. Start-up opens it once; it is kept until the
// process ends. Entry thread only.

// With a display: the skin embedded in the program (resource ZIPRES/102; none, logged, when it
// is missing or unreadable) and a message loop on the display's backend with the steady clock,
// made the calling thread's loop. Without one nothing is opened: boxes and windows then log that
// there is no display.
void OpenUiThread(std::optional<WindowSystem> window_system);

// Shows the top-level window of `class_name` of any process normal and raised; false when there
// is none or no display.
bool ShowWindowOfClass(std::string_view class_name);
