#pragma once

#include <time.h>

#include <chrono>

namespace platform::named::detail {

// The CLOCK_MONOTONIC time `timeout` from now, for the *_clockwait / *_clocklock calls.
// Negative time-outs count as 0.
timespec MonotonicDeadline(std::chrono::milliseconds timeout);

}  // namespace platform::named::detail
