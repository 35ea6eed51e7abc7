#include "ipc/waiter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/names.h"
#include "ipc/shm.h"
#include "platform/named/semaphore.h"
#include "tests/ipc/output_capture.h"
#include "tests/support/bus_peer_client.h"

namespace names = ipc::names;
using ipctest::OutputCapture;
using testsupport::AskAll;
using testsupport::BusPeer;

namespace {

// A wait that only a lost wake-up would run out.
constexpr uint32_t kLong = 60'000;
constexpr auto kPatience = std::chrono::minutes(1);
const std::string kPageAnswer = fmt::format("ok {}", sysconf(_SC_PAGESIZE));

std::atomic_ref<uint32_t> Word(const ipc::shm::handle& region) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(region.get()));
}

// The shared count of announced sleepers of the waiter `name`.
ipc::shm::handle SleeperCount(std::string_view name, bool global) {
  return ipc::shm::handle(names::condition_count(names::waiter_condition(name)),
                          names::condition_count_size, global);
}

int32_t Sleepers(const ipc::shm::handle& count) {
  return std::atomic_ref<int32_t>(*static_cast<int32_t*>(count.get())).load();
}

// Polls until `ready` holds; false when it does not within a minute.
bool PollUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool AwaitSleepers(const ipc::shm::handle& count, int32_t n) {
  return PollUntil([&] { return Sleepers(count) >= n; });
}

TEST(WaitFor, AttemptsBeforeGivingUpOrSleeping) {
  struct Case {
    const char* what;
    uint32_t timeout_ms;
    int succeeds_at;  // 0: never
    bool expected;
    int attempts;
  };
  const Case cases[] = {
      {"time-out 0 fails", 0, 0, false, 1},
      {"time-out 0 succeeds", 0, 1, true, 1},
      {"success while spinning", 20, 33, true, 33},
      {"first attempt under the lock", 20, 34, true, 34},
      {"one wait runs out", 20, 0, false, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::waiter w(false);
    ASSERT_TRUE(w.open("attempts"));
    int attempts = 0;
    const bool result = ipc::wait_for(
        w, [&] { return ++attempts == c.succeeds_at; }, c.timeout_ms);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(attempts, c.attempts);
  }
  // Time-out 0 touches no named object: it works on a waiter that was never opened.
  ipc::waiter closed;
  int attempts = 0;
  EXPECT_TRUE(ipc::wait_for(closed, [&] { return ++attempts == 1; }, 0));
  EXPECT_EQ(attempts, 1);
}

TEST(Waiter, BroadcastWithoutSleepersPostsNothing) {
  ipc::waiter w(true);
  ASSERT_TRUE(w.open("idle"));
  EXPECT_FALSE(w.broadcast());
  platform::named::Opened<platform::named::Semaphore> semaphore = platform::named::Semaphore::Open(
      names::condition_semaphore(names::waiter_condition("idle")));
  ASSERT_TRUE(semaphore) << semaphore.error.message;
  EXPECT_EQ(semaphore.object->Wait(std::chrono::milliseconds(0)),
            platform::named::WaitResult::kTimeout);
}

TEST(Waiter, NegativeCountIsSetToOneByTheNextSleeper) {
  ipc::waiter w(false);
  ASSERT_TRUE(w.open("negative"));
  ipc::shm::handle count = SleeperCount("negative", false);
  std::atomic_ref<int32_t>(*static_cast<int32_t*>(count.get())).store(-5);

  std::atomic<bool> ready{false};
  bool result = false;
  std::thread sleeper([&] { result = ipc::wait_for(w, [&] { return ready.load(); }, kLong); });
  EXPECT_TRUE(PollUntil([&] { return Sleepers(count) == 1; }));
  ready = true;
  w.broadcast();
  sleeper.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(Sleepers(count), 0);
}

TEST(WaiterProcesses, TimedOutSleeperRemovesItselfFromTheCount) {
  ipc::waiter w(true);
  ASSERT_TRUE(w.open("timeout"));
  ipc::shm::handle state("timeout-state", 4);
  ipc::shm::handle count = SleeperCount("timeout", true);
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer, {{"waiter w timeout global", "ok"},
               {"region s timeout-state 4 global 3", kPageAnswer},
               {"async t wait w s 0 1 3000", "started"}}));
  // The peer sleeps for its whole time-out: long enough for this process to see it counted on a
  // loaded machine.
  ASSERT_TRUE(AwaitSleepers(count, 1));
  EXPECT_EQ(peer.Ask("await t"), "false");
  EXPECT_EQ(Sleepers(count), 0);
  EXPECT_FALSE(w.broadcast());  // nobody left to wake
}

TEST(WaiterProcesses, ThousandWakeUpsAcrossProcessesLoseNone) {
  constexpr uint32_t kRounds = 1000;
  ipc::waiter ping(false);
  ipc::waiter pong(false);
  ASSERT_TRUE(ping.open("ping") && pong.open("pong"));
  ipc::shm::handle state("pingpong", 4, false);
  ipc::shm::handle ping_sleepers = SleeperCount("ping", false);
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer,
        {{"waiter ping ping local", "ok"},
         {"waiter pong pong local", "ok"},
         {"region state pingpong 4 local 3", kPageAnswer},
         {fmt::format("region pong-count {} 4 local 3",
                      names::condition_count(names::waiter_condition("pong"))),
          kPageAnswer}}));
  peer.Send(fmt::format("serve-pingpong ping pong state pong-count {}", kRounds));

  // The peer wakes this side only once it sleeps, so every round crosses a real sleep; this side
  // does so on even rounds and on odd ones wakes the peer wherever it is in its wait.
  std::atomic_ref<uint32_t> word = Word(state);
  for (uint32_t i = 0; i < kRounds; ++i) {
    if (i % 2 == 0) {
      ASSERT_TRUE(AwaitSleepers(ping_sleepers, 1)) << "round " << i;
    }
    word.store(2 * i + 1);
    ping.broadcast();
    ASSERT_TRUE(ipc::wait_for(pong, [&] { return word.load() == 2 * i + 2; }, kLong))
        << "round " << i;
  }
  EXPECT_EQ(peer.Receive(), "done");
}

// A broadcast that comes after a sleeper's failed attempt, but before it sleeps, still wakes it.
TEST(WaiterProcesses, BroadcastBetweenAttemptAndSleepIsNotLost) {
  ipc::waiter w(true);
  ASSERT_TRUE(w.open("between"));
  ipc::shm::handle state("between-state", 4);
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer, {{"waiter w between global", "ok"},
                            {"region s between-state 4 global 3", kPageAnswer},
                            {"pause-at attempt 34", "ok"},  // the first attempt under the mutex
                            {fmt::format("async t wait w s 0 1 {}", kLong), "started"},
                            {"await-pause attempt", "paused"}}));
  Word(state).store(1);
  std::thread broadcaster([&] { w.broadcast(); });
  EXPECT_EQ(peer.Ask("resume attempt"), "ok");
  broadcaster.join();
  EXPECT_EQ(peer.Ask("await t"), "true");
}

TEST(WaiterProcesses, QuitWakesOnlyTheQuittingProcess) {
  ipc::waiter w(true);
  ASSERT_TRUE(w.open("quit"));
  ipc::shm::handle state("quit-state", 4);
  ipc::shm::handle count = SleeperCount("quit", true);
  BusPeer peer;
  ASSERT_TRUE(AskAll(peer, {{"waiter w quit global", "ok"},
               {"region s quit-state 4 global 3", kPageAnswer},
               {fmt::format("async t wait w s 0 1 {}", kLong), "started"}}));
  ASSERT_TRUE(AwaitSleepers(count, 1));

  bool woken = false;
  std::thread mine([&] { woken = ipc::wait_for(w, [] { return false; }, kLong); });
  ASSERT_TRUE(AwaitSleepers(count, 2));
  const uint64_t peer_attempts = std::stoull(peer.Ask("count attempt"));
  w.quit_waiting();
  mine.join();
  EXPECT_TRUE(woken);
  // Later waits of this process do not sleep either.
  EXPECT_TRUE(ipc::wait_for(w, [] { return false; }, kLong));

  // The peer woke too, tried once more and went back to sleep: its wait goes on.
  EXPECT_TRUE(
      PollUntil([&] { return std::stoull(peer.Ask("count attempt")) > peer_attempts; }));
  EXPECT_EQ(peer.Ask("state t"), "running");
  Word(state).store(1);
  w.broadcast();
  EXPECT_EQ(peer.Ask("await t"), "true");
}

TEST(WaiterProcesses, PeerKilledHoldingALockDoesNotFreezeTheOthers) {
  struct Case {
    const char* lock;
    testsupport::PeerSteps hold;
  };
  const std::string held = "held";
  const Case cases[] = {
      // Paused at its first attempt under the waiter mutex, inside a real wait.
      {"waiter mutex",
       {{"waiter w held global", "ok"},
        {"region s held-state 4 global 3", kPageAnswer},
        {"pause-at attempt 34", "ok"},
        {fmt::format("async t wait w s 0 1 {}", kLong), "started"},
        {"await-pause attempt", "paused"}}},
      {"condition lock",
       {{"mutex m " + names::condition_lock(names::waiter_condition(held)), "ok"},
        {"lock m", "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    ipc::waiter w(true);
    ASSERT_TRUE(w.open(held));
    ipc::shm::handle state("held-state", 4);
    ipc::shm::handle count = SleeperCount(held, true);
    {
      BusPeer holder;
      ASSERT_TRUE(AskAll(holder, c.hold));
      holder.Kill();
    }

    OutputCapture output(STDOUT_FILENO);
    w.broadcast();
    const std::string printed = output.Finish();
    EXPECT_EQ(printed, fmt::format("fail WaitForSingleObject[{}]: WAIT_ABANDONED, try again.\n",
                                   EOWNERDEAD));

    // The waiter works on across processes.
    BusPeer survivor;
    ASSERT_TRUE(AskAll(survivor, {{"waiter w held global", "ok"},
                     {"region s held-state 4 global 3", kPageAnswer},
                     {fmt::format("async t wait w s 0 1 {}", kLong), "started"}}));
    ASSERT_TRUE(AwaitSleepers(count, 1));
    Word(state).store(1);
    w.broadcast();
    EXPECT_EQ(survivor.Ask("await t"), "true");
  }
}

}  // namespace
