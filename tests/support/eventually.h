#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// The time-out a test gives the product for a wait that only a fault makes it sit out (a
// connect, an answer, a transfer's low-speed rule): long enough for a sanitizer build on a
// loaded machine of two cores, so that it never runs out in a test that passes. A time-out a
// test expects to run out stays short instead, and what the test checks then must not depend
// on how fast the machine is.
inline constexpr std::chrono::seconds kGenerousTimeout{60};

// Asks `ready` every few milliseconds until it holds (true) or `bound` has passed (false): for
// what another process leaves behind (a file it writes, a start it records), which a test cannot
// wait for otherwise. The default bound is generous: only a hang reaches it.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds bound = std::chrono::minutes(3));

}  // namespace testsupport
