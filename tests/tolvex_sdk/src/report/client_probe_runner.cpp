/*
 * Launches client_probe processes and owns the two named semaphores they meet at: each probe
 * releases ".ready" once and then waits on ".gate", while ProbeGate counts one ".ready" per probe
 * and then releases the gate for all of them in one step.
 */
#include "tests/tolvex_sdk/src/report/client_probe_runner.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

platform::named::Semaphore MakeSemaphore(const std::string& name) {
  // Both start at 0 and may hold up to 1000, so one Release can let many probes through.
  auto opened = platform::named::Semaphore::Create(name, 0, 1000);
  if (!opened) throw std::runtime_error("cannot create " + name + ": " + opened.error.message);
  return std::move(*opened.object);
}

}  // namespace

platform::process::Child StartClientProbe(const std::vector<std::string>& args, const std::string& program) {
  auto started = platform::process::Start(program.empty() ? ZV_CLIENT_PROBE_PATH : program, args);
  EXPECT_EQ(started.error, 0);
  return started.child;
}

std::optional<int> WaitForProbe(const platform::process::Child& child) {
  if (!child.valid()) return std::nullopt;
  return child.WaitFor(kProbeBound);
}

ProbeGate::ProbeGate(const std::string& prefix)
    : ready_(MakeSemaphore(prefix + ".ready")), gate_(MakeSemaphore(prefix + ".gate")) {}

bool ProbeGate::OpenWhenArrived(int count) {
  for (int i = 0; i < count; ++i) {
    if (ready_.Wait(kProbeBound) != platform::named::WaitResult::kSignalled) return false;
  }
  // Raising the gate by `count` gives each waiting probe exactly the one signal its Wait needs.
  return gate_.Release(count).has_value();
}

}  // namespace testsupport
