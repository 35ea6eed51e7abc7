/*
 * Tests AcquireMachineId, which lets callers share one generation through a SharedIdState. The
 * first caller finds the state idle, runs the given generator and marks the state ready; later
 * callers copy the stored id. A caller that finds the state generating waits up to a bound, then
 * generates for itself. The last test repeats this across four processes started through the
 * client probe runner and checks the id written to the default cache file.
 */
#include "tolvex_sdk/src/report/machine_id/shared_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/tolvex_sdk/src/report/client_probe_runner.h"
#include "tolvex_sdk/src/report/machine_id/cache_file.h"
#include "tolvex_sdk/src/report/utils/ini_file.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;

// The callback fills all 16 bytes with one value. Given a counter, it also counts its calls, so a
// test can prove it never ran.
auto Filler(uint8_t byte, std::atomic<int>* calls = nullptr) {
  return [byte, calls](MachineIdBytes& id) {
    if (calls != nullptr) ++*calls;
    id.fill(byte);
  };
}

TEST(SharedStateTest, TheFirstCallerGeneratesAndLaterOnesCopy) {
  SharedIdState state{};
  std::atomic<int> calls{0};
  const AcquiredId first = AcquireMachineId(state, Filler(0xAB, &calls));
  const AcquiredId second = AcquireMachineId(state, Filler(0xCD, &calls));
  EXPECT_TRUE(first.generated);
  EXPECT_FALSE(second.generated);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(MachineIdText(second.id), "abababababababababababababababab");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(state.state, kIdStateReady);
}

TEST(SharedStateTest, AWaiterCopiesWhatTheGeneratorMakes) {
  SharedIdState state{};
  // entered tells the test the generator is inside its callback; release keeps it there until the
  // waiter thread has started.
  std::latch entered(1);
  std::latch release(1);
  AcquiredId first;
  std::thread generator([&] {
    first = AcquireMachineId(state, [&](MachineIdBytes& id) {
      entered.count_down();
      release.wait();
      id.fill(0xAB);
    });
  });
  entered.wait();  // the state reads "generating" from now until the release
  std::atomic<int> calls{0};
  AcquiredId second;
  std::thread waiter([&] { second = AcquireMachineId(state, Filler(0xCD, &calls), std::chrono::minutes(1)); });
  // The release may come before the waiter reaches the state. Either way the waiter finds the id
  // ready or waits for it, and never runs its own filler.
  release.count_down();
  generator.join();
  waiter.join();
  EXPECT_TRUE(first.generated);
  EXPECT_FALSE(second.generated);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(calls.load(), 0);
}

TEST(SharedStateTest, AGeneratorThatNeverFinishesCostsAWaiterOnlyTheBound) {
  SharedIdState state{};
  state.state = kIdStateGenerating;  // as a generator that died left it
  const AcquiredId acquired = AcquireMachineId(state, Filler(0x11), std::chrono::milliseconds(20));
  // Past the 20 ms bound the caller makes its own id and reports it as generated.
  EXPECT_TRUE(acquired.generated);
  EXPECT_EQ(MachineIdText(acquired.id), "11111111111111111111111111111111");
  EXPECT_EQ(state.state, kIdStateGenerating);  // left alone
}

// Four processes of one executable ask at the same moment: one generates, all get its id.
TEST(SharedStateTest, FourProcessesAskingAtOnceShareOneGeneration) {
  constexpr int kProcesses = 4;
  const fs::path dir = testsupport::MakeTestDir("machine-id-processes");
  // The gate holds the probes until all four have arrived, so their requests start together.
  testsupport::ProbeGate gate("Local\\machine-id-gate");
  std::vector<platform::process::Child> probes;
  for (int i = 0; i < kProcesses; ++i) {
    probes.push_back(testsupport::StartClientProbe(
        {"machine-id", "Local\\machine-id-gate", (dir / ("out" + std::to_string(i))).string()}));
  }
  ASSERT_TRUE(gate.OpenWhenArrived(kProcesses));
  for (const auto& probe : probes) ASSERT_EQ(testsupport::WaitForProbe(probe), 0);

  std::set<std::string> ids;
  int generated = 0;
  for (int i = 0; i < kProcesses; ++i) {
    // Each probe writes its id, then 1 if it generated the id or 0 if it copied it.
    std::istringstream line(testsupport::ReadFile(dir / ("out" + std::to_string(i))));
    std::string id;
    int by_this_one = 0;
    ASSERT_TRUE(line >> id >> by_this_one) << i;
    ids.insert(id);
    generated += by_this_one;
  }
  EXPECT_EQ(generated, 1);
  ASSERT_EQ(ids.size(), 1u);
  const std::string cached = testsupport::ReadFile(DefaultCacheFilePath());
  EXPECT_EQ(Tolvex::IniFile(cached).Get("Profile", "config1"), *ids.begin());
}

}  // namespace
}  // namespace ZKMacID
