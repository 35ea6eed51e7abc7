#pragma once

#include <cstdint>
#include <memory>

#include "platform/dui/backend.h"
#include "platform/dui/payload.h"

// Messages to windows from any thread. A window is named by its handle, a weak id that never
// comes back once the window is gone. A message to a window that does not exist (not created
// yet, or destroyed) is refused and its payload freed at once; messages still queued when a
// window is destroyed are freed unhandled.
namespace dui {

using WindowHandle = uint64_t;
inline constexpr WindowHandle kNoWindow = 0;

// A message for the window's HandleCustomMessage hook. False when the window does not exist.
bool Post(WindowHandle window, int id, std::unique_ptr<Payload> payload = nullptr);
// A close request with a code; the window's OnClose hook may refuse it.
bool PostClose(WindowHandle window, int code);
// Shows, hides or minimises the window.
bool PostShow(WindowHandle window, ShowState state);

}  // namespace dui
