/*
 * Tests named semaphores: Release adds to the count within the maximum and returns the count
 * before adding, or nullopt when the amount is refused; Wait takes one unit or times out. Create
 * refuses bad counts, and on an existing name it keeps that semaphore's own counts.
 * SignalObjectAndWait releases an owned mutex and then waits on the semaphore, failing without a
 * wait when the mutex is not owned. Peer processes check that a release wakes a waiter in another
 * process and that a mutex handed over this way can be retaken.
 */
#include "platform/named/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/named/mutex.h"
#include "tests/support/named_peer_client.h"

namespace named = platform::named;
using namespace std::chrono_literals;
using testsupport::NamedPeer;

namespace {

TEST(NamedSemaphore, CountsUpToItsMaximum) {
  named::Opened<named::Semaphore> opened = named::Semaphore::Create("Local\\counts", 1, 3);
  ASSERT_TRUE(opened) << opened.error.message;
  EXPECT_FALSE(opened.already_existed);
  named::Semaphore& semaphore = *opened.object;
  EXPECT_EQ(semaphore.maximum(), 3);

  // Starting from count 1 of at most 3, Release returns the count before adding, 1, and leaves 2.
  EXPECT_EQ(semaphore.Release(1), 1);
  EXPECT_EQ(semaphore.Release(2), std::nullopt);  // 4 would pass the maximum; nothing added
  // From 2, one more makes 3, the maximum, so the next Release(1) is refused.
  EXPECT_EQ(semaphore.Release(1), 2);
  EXPECT_EQ(semaphore.Release(1), std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore.Wait(0ms), named::WaitResult::kSignalled);
  EXPECT_EQ(semaphore.Wait(0ms), named::WaitResult::kTimeout);
  // After three waits the count is 0; Release(3) returns 0 and fills it back to 3.
  EXPECT_EQ(semaphore.Release(3), 0);
  // Amounts of 0 and -1 are refused outright, and 4 exceeds the maximum on its own.
  for (int32_t bad : {0, -1, 4}) EXPECT_EQ(semaphore.Release(bad), std::nullopt) << bad;
}

TEST(NamedSemaphore, RefusedCounts) {
  // A negative initial count, an initial count above the maximum, and a maximum of zero or below
  // are all kInvalidArgument, and the failed Create leaves no object, as the Open below shows.
  const std::pair<int32_t, int32_t> cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
  for (const auto& [initial, maximum] : cases) {
    SCOPED_TRACE(testing::Message() << initial << " of " << maximum);
    named::Opened<named::Semaphore> opened =
        named::Semaphore::Create("Local\\refused", initial, maximum);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error.code, named::ErrorCode::kInvalidArgument);
  }
  EXPECT_EQ(named::Semaphore::Open("Local\\refused").error.code, named::ErrorCode::kNotFound);
}

TEST(NamedSemaphore, AnExistingSemaphoreKeepsItsCounts) {
  named::Opened<named::Semaphore> first = named::Semaphore::Create("Global\\kept", 0, 0x7FFFFFFF);
  ASSERT_TRUE(first) << first.error.message;
  // The 5 and 10 asked for here are ignored: the handle gets the existing count 0 and maximum
  // 0x7FFFFFFF.
  named::Opened<named::Semaphore> second = named::Semaphore::Create("Global\\kept", 5, 10);
  ASSERT_TRUE(second) << second.error.message;
  EXPECT_TRUE(second.already_existed);
  EXPECT_EQ(second.object->maximum(), 0x7FFFFFFF);
  EXPECT_EQ(second.object->Wait(0ms), named::WaitResult::kTimeout);
  EXPECT_EQ(second.object->Release(11), 0);  // beyond the maximum it was asked for, within its own
  // The units released through the second handle are taken through the first, since both name one
  // count.
  EXPECT_EQ(first.object->Wait(0ms), named::WaitResult::kSignalled);
}

TEST(NamedSemaphore, TimedWaitRunsOut) {
  named::Opened<named::Semaphore> opened = named::Semaphore::Create("Local\\timed", 0, 1);
  ASSERT_TRUE(opened);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(opened.object->Wait(50ms), named::WaitResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(NamedSemaphore, SignalObjectAndWaitNeedsTheMutexOwned) {
  named::Opened<named::Mutex> mutex = named::Mutex::Create("Local\\not-owned", false);
  named::Opened<named::Semaphore> semaphore = named::Semaphore::Create("Local\\sow", 1, 1);
  ASSERT_TRUE(mutex && semaphore);
  // The mutex was created unowned, so the call fails with kFailed and never takes from the
  // semaphore.
  EXPECT_EQ(named::SignalObjectAndWait(*mutex.object, *semaphore.object, 0ms),
            named::WaitResult::kFailed);
  EXPECT_EQ(semaphore.object->Wait(0ms), named::WaitResult::kSignalled);  // count untouched
}

TEST(NamedSemaphoreProcesses, ReleaseWakesAWaiterInAnotherProcess) {
  named::Opened<named::Semaphore> semaphore =
      named::Semaphore::Create("Global\\wake", 0, 0x7FFFFFFF);
  ASSERT_TRUE(semaphore);
  NamedPeer waiter;
  ASSERT_EQ(waiter.Ask("sem-open Global\\wake"), "opened");
  // Send without Receive leaves the peer blocked in its 60 s wait while this process releases.
  waiter.Send("sem-wait 60000");
  // Release returns the count before adding, 0; the waiter takes that unit, so its next
  // zero-timeout wait times out.
  EXPECT_EQ(semaphore.object->Release(1), 0);
  EXPECT_EQ(waiter.Receive(), "signalled");
  EXPECT_EQ(waiter.Ask("sem-wait 0"), "timeout");
}

TEST(NamedSemaphoreProcesses, SignalObjectAndWaitReleasesTheMutexThenWaits) {
  named::Opened<named::Mutex> mutex = named::Mutex::Create("Global\\sow-lock", true);
  named::Opened<named::Semaphore> semaphore =
      named::Semaphore::Create("Global\\sow-sem", 0, 0x7FFFFFFF);
  ASSERT_TRUE(mutex && semaphore);
  NamedPeer peer;
  ASSERT_EQ(peer.Ask("mutex-open Global\\sow-lock"), "opened");
  ASSERT_EQ(peer.Ask("sem-open Global\\sow-sem"), "opened");
  peer.Send("mutex-wait 60000");  // blocks while this thread owns the mutex

  // The mutex is released first, which unblocks the peer, and then the zero-timeout wait on a
  // semaphore at count 0 times out.
  EXPECT_EQ(named::SignalObjectAndWait(*mutex.object, *semaphore.object, 0ms),
            named::WaitResult::kTimeout);
  EXPECT_EQ(peer.Receive(), "signalled");
  // The peer adds one unit, and Release answers with the count before adding, 0.
  EXPECT_EQ(peer.Ask("sem-release 1"), "0");
  EXPECT_EQ(peer.Ask("mutex-release"), "ok");

  // Having retaken the mutex, SignalObjectAndWait releases it again and takes the unit the peer
  // added, so the peer can then take the mutex at once.
  EXPECT_EQ(mutex.object->Wait(60s), named::WaitResult::kSignalled);
  EXPECT_EQ(named::SignalObjectAndWait(*mutex.object, *semaphore.object, 60s),
            named::WaitResult::kSignalled);
  EXPECT_EQ(peer.Ask("mutex-wait 0"), "signalled");
  EXPECT_EQ(peer.Ask("mutex-release"), "ok");
}

}  // namespace
