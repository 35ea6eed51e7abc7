/*
 * Reads the steady clock in milliseconds, and a deadline already past gives a wait of zero rather
 * than a negative one.
 */
#include "platform/dui/clock.h"

namespace dui {

Clock::Millis SystemClock::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<Clock::Millis> SystemClock::RealTimeUntil(Millis deadline) const {
  Millis now = Now();
  return deadline > now ? deadline - now : Millis(0);
}

}  // namespace dui
