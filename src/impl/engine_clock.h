#pragma once

#include <chrono>

// The two clocks of the engine: the system clock for the run's start time, the steady clock for
// its duration (a change of the system time mid-run must not change the duration). Tests put
// clocks of their own in place.
class EngineClock {
 public:
  virtual ~EngineClock() = default;
  virtual std::chrono::system_clock::time_point SystemNow() const { return std::chrono::system_clock::now(); }
  virtual std::chrono::steady_clock::time_point SteadyNow() const { return std::chrono::steady_clock::now(); }
};
