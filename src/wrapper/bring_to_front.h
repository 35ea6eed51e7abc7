#pragma once

namespace dui {
class Window;
}  // namespace dui

// Shows `window` and brings it to the front with the input focus (the window system's
// activation where it has one), so that the install window is seen even when another program
// has the focus. The window front-ends call it before their modal loop. UI thread.
void BringWindowToFront(dui::Window& window);
