#pragma once

#include <string_view>

namespace dui {

class Control;

enum class NotifyType { kClick, kTimer };

// What a window's notification sink receives: a click on a button or option, or a timer of a
// control that has come due.
struct Notification {
  NotifyType type;
  Control* sender;
  int timer_id = 0;  // timers only

  // "click" or "timer".
  std::string_view TypeName() const { return type == NotifyType::kClick ? "click" : "timer"; }
};

}  // namespace dui
