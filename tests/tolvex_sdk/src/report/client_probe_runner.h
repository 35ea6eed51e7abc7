#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/named/semaphore.h"
#include "platform/process/spawn.h"

// Runs the client_probe helper program and opens the gate at which several of its processes
// meet, so that they go on at the same moment.
namespace testsupport {

inline constexpr std::chrono::seconds kProbeBound{60};  // generous: only a hang reaches it

// Starts client_probe (from `program`, else where the build put it) with `args`.
platform::process::Child StartClientProbe(const std::vector<std::string>& args, const std::string& program = {});

// Waits for the probe's end; its exit code, or nullopt when it outlived kProbeBound.
std::optional<int> WaitForProbe(const platform::process::Child& child);

class ProbeGate {
 public:
  // Makes the semaphores "<prefix>.ready" and "<prefix>.gate".
  explicit ProbeGate(const std::string& prefix);

  // Waits until `count` probes have arrived, then lets them all go. False when they did not
  // arrive within kProbeBound.
  bool OpenWhenArrived(int count);

 private:
  platform::named::Semaphore ready_;
  platform::named::Semaphore gate_;
};

}  // namespace testsupport
