#include "src/boot/ui_thread.h"

#include <memory>
#include <utility>

#include "platform/dui/clock.h"
#include "platform/dui/message_loop.h"
#include "platform/dui/skin.h"
#include "utils/logger.h"

namespace {

struct UiThread {
  explicit UiThread(Display opened)
      : display(std::move(opened)), loop(*display.backend, clock, dui::Skin::FromResource()) {}

  Display display;
  dui::SystemClock clock;
  dui::MessageLoop loop;  // last: it goes first
};

std::unique_ptr<UiThread>& TheUiThread() {
  static std::unique_ptr<UiThread> ui;
  return ui;
}

}  // namespace

void OpenUiThread(std::optional<Display> display) {
  if (!display || !display->backend) return;
  if (TheUiThread()) {
    Log("the UI thread is open already");
    return;
  }
  TheUiThread() = std::make_unique<UiThread>(std::move(*display));
}

bool ShowWindowOfClass(std::string_view class_name) {
  const std::unique_ptr<UiThread>& ui = TheUiThread();
  return ui && ui->display.show_window_of_class && ui->display.show_window_of_class(class_name);
}
