#pragma once

#include <chrono>
#include <optional>

// The time source of a message loop's timers. The program uses the steady system clock; tests
// replace it with a clock they advance by hand, so no test waits for real time to pass.
namespace dui {

class Clock {
 public:
  using Millis = std::chrono::milliseconds;

  virtual ~Clock() = default;
  // Milliseconds since an arbitrary, fixed origin; never decreases.
  virtual Millis Now() const = 0;
  // How long a loop may sleep in real time until `deadline` is reached; nullopt when sleeping
  // cannot bring it nearer (a clock that only moves when it is advanced).
  virtual std::optional<Millis> RealTimeUntil(Millis deadline) const = 0;
};

class SystemClock final : public Clock {
 public:
  Millis Now() const override;
  std::optional<Millis> RealTimeUntil(Millis deadline) const override;
};

}  // namespace dui
