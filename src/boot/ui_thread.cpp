/*
 * Holds the process's one UI-thread record in a function-local static. OpenUiThread moves an
 * opened window system into it once, and a second call only logs. ShowWindowOfClass goes through
 * the record's finder and returns false while none is open.
 */
#include "src/boot/ui_thread.h"

#include <memory>
#include <utility>

#include "platform/dui/clock.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "utils/logger.h"

namespace {

struct UiThread {
  // Members are initialised in declaration order, so window_system and clock exist before the loop
  // is built on the backend and the clock.
  explicit UiThread(WindowSystem opened)
      : window_system(std::move(opened)), loop(*window_system.backend, clock, dui::Skin::FromResource()) {}

  WindowSystem window_system;
  dui::SystemClock clock;
  dui::MessageLoop loop;  // last: it goes first
};

std::unique_ptr<UiThread>& TheUiThread() {
  static std::unique_ptr<UiThread> ui;
  return ui;
}

}  // namespace

void OpenUiThread(std::optional<WindowSystem> window_system) {
  if (!window_system || !window_system->backend) return;
  if (TheUiThread()) {
    Log("the UI thread is open already");
    return;
  }
  TheUiThread() = std::make_unique<UiThread>(std::move(*window_system));
}

bool ShowWindowOfClass(std::string_view class_name) {
  const std::unique_ptr<UiThread>& ui = TheUiThread();
  return ui && ui->window_system.show_window_of_class && ui->window_system.show_window_of_class(class_name);
}
