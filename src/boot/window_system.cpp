#include "src/boot/window_system.h"

#include "platform/dui/x11/x11_backend.h"

std::optional<WindowSystem> OpenWindowSystem() {
  auto backend = std::make_unique<dui::x11::X11Backend>();
  // The backend has logged why the display could not be opened.
  if (!backend->connected()) return std::nullopt;
  // The loop keeps the backend until the process ends, so the finder may hold on to it.
  const dui::x11::X11Backend* x11 = backend.get();
  return WindowSystem{
      .backend = std::move(backend),
      .show_window_of_class =
          [x11](std::string_view class_name) {
            const std::optional<dui::x11::XWindow> window = x11->FindWindowByClass(class_name);
            if (!window) return false;
            x11->ShowNormalAndRaise(*window);
            return true;
          },
  };
}
