#include "platform/named/deadline.h"

#include <algorithm>

namespace platform::named::detail {

timespec MonotonicDeadline(std::chrono::milliseconds timeout) {
  constexpr long kNanosPerSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long millis = std::max<long long>(timeout.count(), 0);
  // millis / 1000 stays below 2^54, so adding it to the current seconds cannot overflow.
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(millis / 1000);
  long nanos = now.tv_nsec + static_cast<long>(millis % 1000) * 1'000'000;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++deadline.tv_sec;
  }
  deadline.tv_nsec = nanos;
  return deadline;
}

}  // namespace platform::named::detail
