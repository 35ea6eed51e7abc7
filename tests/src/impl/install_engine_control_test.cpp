// The engine's control state, the end-of-run wait and the run's timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "src/global_config/global_config.h"
#include "tests/support/fake_engine.h"
#include "utils/client_paths.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeEngine;

class InstallEngineControlTest : public testing::Test {
 protected:
  // Client paths are set up once for the suite, before any engine is built.
  static void SetUpTestSuite() { ClientPaths::Instance().Init(L"Zerivivo"); }
  // GlobalConfig is one shared instance, so each test starts by clearing an error code left by an
  // earlier test.
  void SetUp() override { GlobalConfig::Instance().error_code = 0; }

  // An engine with an empty weak front-end pointer and no components, shared by the tests that use
  // engine_.
  FakeEngine engine_{std::weak_ptr<IInstallNotify>(), {}};
};

TEST_F(InstallEngineControlTest, StopIsFinal) {
  using Action = void (FakeEngine::*)();
  // For each later action, a fresh engine is stopped first. Pause, Resume or a second Stop must
  // still leave WaitWhilePaused returning kStop at once.
  for (Action later : {&FakeEngine::Pause, &FakeEngine::Resume, &FakeEngine::Stop}) {
    FakeEngine engine(std::weak_ptr<IInstallNotify>(), {});
    engine.Stop();
    (engine.*later)();
    EXPECT_EQ(engine.WaitWhilePaused(), kStop);
  }
}

TEST_F(InstallEngineControlTest, APausedWaiterWakesOnResumeAndOnStop) {
  using Action = void (FakeEngine::*)();
  const std::pair<Action, int> cases[] = {{&FakeEngine::Resume, kResume}, {&FakeEngine::Stop, kStop}};
  for (const auto& [wake, expected] : cases) {
    FakeEngine engine(std::weak_ptr<IInstallNotify>(), {});
    engine.Pause();
    // The latch only makes sure the waiter thread has started. The wake must work whether it lands
    // before or during the wait, and join would hang if the wait never returned.
    std::latch waiting(1);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      waiting.count_down();
      result = engine.WaitWhilePaused();
    });
    waiting.wait();
    (engine.*wake)();
    waiter.join();
    EXPECT_EQ(result.load(), expected);
  }
}

// Threads change the control state at random beside a waiter: every wait returns, and every wait
// that began after a Stop had returned answers 2.
TEST_F(InstallEngineControlTest, WaitersAlwaysReturnUnderConcurrentControl) {
  std::atomic<bool> stopped{false};
  std::atomic<bool> hammering{true};
  std::atomic<int> waits{0};
  std::thread waiter([&] {
    while (true) {
      // Read before the wait: if the flag was already set, this wait began after a Stop had
      // returned, and it must answer kStop.
      const bool after_stop = stopped.load();
      const int state = engine_.WaitWhilePaused();
      ++waits;
      if (after_stop) {
        EXPECT_EQ(state, kStop);
        return;
      }
      // Otherwise the waiter leaves only after the hammering is over and a wait has returned
      // kStop.
      if (!hammering.load() && state == kStop) return;
    }
  });
  std::vector<std::thread> hammers;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    hammers.emplace_back([&, seed] {
      std::mt19937 random(seed);
      for (int i = 0; i < 2000; ++i) {
        // Of every 50 draws, 1 stops, 24 pause and 25 resume, so stops are rare and the state
        // keeps flipping between paused and running.
        switch (random() % 50) {
          case 0:
            engine_.Stop();
            stopped = true;
            break;
          case 1 ... 24:
            engine_.Pause();
            break;
          default:
            engine_.Resume();
        }
      }
    });
  }
  for (std::thread& hammer : hammers) hammer.join();
  hammering = false;
  engine_.Stop();  // the state is final now: the waiter must come back with 2
  stopped = true;
  waiter.join();
  EXPECT_GT(waits.load(), 0);
  // Even after all that traffic, a new wait returns kStop at once.
  EXPECT_EQ(engine_.WaitWhilePaused(), kStop);
}

TEST_F(InstallEngineControlTest, AnEndOfRunWaiterWakesWhenTheRunEndsOnAnotherThread) {
  GlobalConfig::Instance().install_action = 7;  // start and finish only
  std::latch waiting(1);
  std::atomic<bool> finished{false};
  std::thread front_end([&] {
    waiting.count_down();
    // Blocks for up to a minute and yields true only if the run ends within it.
    finished = engine_.WaitFinished(std::chrono::minutes(1));
  });
  waiting.wait();
  EXPECT_FALSE(engine_.IsFinished());
  // Run executes on another thread while the front-end thread is waiting, and it must wake that
  // waiter when the stage reaches kFinish.
  std::thread install_task([&] { EXPECT_EQ(engine_.Run(), 0); });
  install_task.join();
  front_end.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(engine_.stage(), kFinish);
}

// A clock whose system and steady times change only when the test moves them.
class TestClock : public EngineClock {
 public:
  std::chrono::system_clock::time_point SystemNow() const override { return system; }
  std::chrono::steady_clock::time_point SteadyNow() const override { return steady; }
  std::chrono::system_clock::time_point system{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1}};
  std::chrono::steady_clock::time_point steady{std::chrono::hours(5)};
};

// The duration is the steady clock's elapsed time, whatever the system clock does meanwhile.
TEST_F(InstallEngineControlTest, DurationFollowsTheSteadyClock) {
  // The run's times are counted in ticks of 100 ns, 10,000,000 per second.
  constexpr int64_t kTicksPerSecond = 10'000'000;
  struct Case {
    const char* name;
    std::chrono::seconds system_move;
    bool failed;
  };
  const Case cases[] = {
      {"clock back an hour", -1h, false}, {"clock forward an hour", 1h, false}, {"unchanged", 0s, false},
      {"clock back, failed run", -1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<TestClock>();
    FakeEngine engine(std::weak_ptr<IInstallNotify>(), {}, clock);
    GlobalConfig& config = GlobalConfig::Instance();
    config.error_code = kDownloadFailed;
    // start_time must be the system clock's whole seconds since the epoch, in ticks.
    engine.OnStart();
    EXPECT_EQ(config.start_time,
              std::chrono::duration_cast<std::chrono::seconds>(clock->system.time_since_epoch()).count() * kTicksPerSecond);
    // "clock back an hour" moves the system clock by -3600 + 90 = -3510 s while the steady clock
    // moves 90 s. duration_time must still be 90 × 10,000,000 = 900,000,000.
    clock->system += c.system_move + 90s;
    clock->steady += 90s;
    if (c.failed) {
      engine.BadExit("failed");
    } else {
      engine.Finish();
    }
    EXPECT_EQ(config.duration_time, 90 * kTicksPerSecond);
  }
}

}  // namespace
