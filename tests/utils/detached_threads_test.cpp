#include "utils/detached_threads.h"

#include <gtest/gtest.h>

#include <latch>

namespace {

constexpr std::chrono::minutes kBound{1};

bool Never() { return false; }

TEST(DetachedThreadsTest, AFullSetWaitsForAPlaceOnlyUntilStoppedAndAStoppedOwnerIsRefused) {
  utils::DetachedThreads threads(1);
  std::latch release(1);
  ASSERT_TRUE(threads.Start([&release] { release.wait(); }, Never));

  bool ran = false;
  // Asked before a place is looked for and again after each wait for one; the only place stays
  // taken, so the second answer ends the wait.
  int asked = 0;
  EXPECT_FALSE(threads.Start([&ran] { ran = true; }, [&asked] { return ++asked == 2; }));
  EXPECT_EQ(asked, 2);

  release.count_down();
  ASSERT_TRUE(threads.WaitIdle(kBound));
  // A free place does not matter once the owner has stopped.
  EXPECT_FALSE(threads.Start([&ran] { ran = true; }, [] { return true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
