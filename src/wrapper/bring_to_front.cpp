/*
 * Makes the window visible first, then raises it above others.
 */
#include "src/wrapper/bring_to_front.h"

#include "platform/dui/window.h"

void BringWindowToFront(dui::Window& window) {
  window.Show();
  window.Raise();
}
