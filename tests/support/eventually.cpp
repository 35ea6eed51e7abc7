/*
 * Polls a condition every 5 ms until it holds or a steady-clock deadline passes; it is asked at
 * least once, even with a zero bound.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace testsupport {

bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
