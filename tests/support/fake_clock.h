#pragma once

#include <atomic>
#include <chrono>

#include "platform/dui/clock.h"

namespace testsupport {

// A clock that moves only when a test moves it, so timers fire exactly when the test says.
class FakeClock final : public dui::Clock {
 public:
  Millis Now() const override { return Millis(now_.load()); }
  std::optional<Millis> RealTimeUntil(Millis) const override { return std::nullopt; }
  void Set(Millis now) { now_ = now.count(); }

 private:
  std::atomic<Millis::rep> now_{0};
};

}  // namespace testsupport
