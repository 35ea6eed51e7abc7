/*
 * Tests how TaskPool sizes itself, orders tasks and stops. Latches, a promise and atomics tie each
 * check to real task progress rather than timing. WaitUntil polls a condition every 2 ms until
 * kBound has passed and then reports failure instead of hanging.
 */
#include "tolvex_sdk/src/report/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace Tolvex {
namespace {

constexpr std::chrono::seconds kBound{30};  // generous: only a hang would reach it

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(TaskPoolTest, SizeIsTheHardwareThreadsButAtLeastTwo) {
  const struct {
    unsigned hardware_threads;
    uint32_t size;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}};
  // SizeFor takes the reported hardware thread count, zero included, and raises anything below 2
  // to 2.
  for (const auto& c : cases) EXPECT_EQ(TaskPool::SizeFor(c.hardware_threads), c.size) << c.hardware_threads;
}

TEST(TaskPoolTest, OneThreadRunsTasksInQueueingOrder) {
  TaskPool pool;
  pool.Start(1);
  std::mutex mutex;
  std::vector<int> order;
  std::latch done(5);
  for (int i = 0; i < 5; ++i) {
    pool.Post([&, i] {
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPoolTest, StopLetsRunningTasksFinishAndKeepsQueuedOnesUnrun) {
  TaskPool pool;
  pool.Start(2);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The latch confirms both workers are inside gated tasks before Stop is called, so the three
  // later tasks are still queued.
  std::latch running(2);
  std::atomic<int> finished{0};
  std::atomic<int> queued_ran{0};
  for (int i = 0; i < 2; ++i) {
    pool.Post([&, opened] {
      running.count_down();
      opened.wait();
      ++finished;
    });
  }
  for (int i = 0; i < 3; ++i) pool.Post([&] { ++queued_ran; });
  running.wait();

  // Stop runs on its own thread because it waits for the gated tasks. started() turning false
  // shows the stop has begun while those tasks are still blocked.
  std::thread stopper([&] { pool.Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return !pool.started(); }));
  gate.set_value();
  stopper.join();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(queued_ran.load(), 0);

  // They stay queued and run once the pool starts again.
  pool.Start(1);
  EXPECT_TRUE(WaitUntil([&] { return queued_ran.load() == 3; }));
}

}  // namespace
}  // namespace Tolvex
