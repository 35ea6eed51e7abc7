#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Asks `ready` every few milliseconds until it holds (true) or `bound` has passed (false): for
// what another process leaves behind (a file it writes, a start it records), which a test cannot
// wait for otherwise. The default bound is generous: only a hang reaches it.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds bound = std::chrono::minutes(3));

}  // namespace testsupport
