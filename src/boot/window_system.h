#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/dui/backend.h"

// The window system start-up opens on the entry thread, which becomes the UI thread: a display
// with the toolkit's backend for it.
struct WindowSystem {
  // The backend of the UI thread's message loop.
  std::unique_ptr<dui::Backend> backend;
  // Finds a top-level window of that class of any process on this display (mapped or not) and
  // shows it normal and raised; false when there is none. UI thread.
  std::function<bool(std::string_view class_name)> show_window_of_class;
};

// The X display the environment names (DISPLAY) with the toolkit's X11 backend; nullopt, logged,
// when none can be opened (boxes then return at once, window front-ends create no window).
std::optional<WindowSystem> OpenWindowSystem();
