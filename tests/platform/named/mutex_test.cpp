/*
 * Tests the named mutex: Open needs an existing mutex while Create reports whether one already
 * existed, ownership is recursive and undone one Release per wait, only the owning thread can
 * release, timed waits run out, closing the owning handle frees the mutex, and names held by other
 * kinds of object are refused. Across processes it checks mutual exclusion, abandonment when an
 * owner is killed, and the single-instance pattern built on an owned mutex. Same-process
 * contention goes through WaitFromOtherThread, while other processes are NamedPeer children driven
 * by text commands that answer with short strings.
 */
#include "platform/named/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/region.h"
#include "platform/named/semaphore.h"
#include "tests/support/named_peer_client.h"

namespace named = platform::named;
using namespace std::chrono_literals;
using testsupport::NamedPeer;

namespace {

// What another thread of this process gets from a wait of `timeout` (releasing what it takes).
named::WaitResult WaitFromOtherThread(named::Mutex& mutex,
                                      std::chrono::milliseconds timeout = 0ms) {
  named::WaitResult result = named::WaitResult::kFailed;
  // The thread is joined before returning, so capturing result and timeout by reference is sound
  // and the caller reads the final outcome.
  std::thread([&] {
    result = mutex.Wait(timeout);
    // Only a successful or abandoned wait takes ownership; giving it back here keeps the mutex
    // from staying owned by a thread that has already ended.
    if (result == named::WaitResult::kSignalled || result == named::WaitResult::kAbandoned)
      mutex.Release();
  }).join();
  return result;
}

TEST(NamedMutex, CreateTellsWhetherItExistedAndOpenNeedsAnExistingOne) {
  // Open never creates, so before any Create the name finds nothing and fails with kNotFound.
  EXPECT_EQ(named::Mutex::Open("Global\\m").error.code, named::ErrorCode::kNotFound);
  named::Opened<named::Mutex> created = named::Mutex::Create("Global\\m", false);
  ASSERT_TRUE(created) << created.error.message;
  EXPECT_FALSE(created.already_existed);
  named::Opened<named::Mutex> again = named::Mutex::Create("Global\\m", true);
  ASSERT_TRUE(again) << again.error.message;
  EXPECT_TRUE(again.already_existed);
  // Ownership was asked for an existing mutex: not granted, as on Windows.
  EXPECT_EQ(WaitFromOtherThread(*again.object), named::WaitResult::kSignalled);
  // Open only succeeds on an existing object, so it always reports already_existed.
  named::Opened<named::Mutex> opened = named::Mutex::Open("Global\\m");
  ASSERT_TRUE(opened) << opened.error.message;
  EXPECT_TRUE(opened.already_existed);
}

TEST(NamedMutex, OwnerMayWaitAgainAndReleasesOncePerWait) {
  named::Opened<named::Mutex> opened = named::Mutex::Create("Local\\recursive", true);
  ASSERT_TRUE(opened);
  named::Mutex& mutex = *opened.object;
  // The creator already owns it, so this zero-timeout wait succeeds at once and the mutex now
  // needs two Releases before another thread can take it.
  EXPECT_EQ(mutex.Wait(0ms), named::WaitResult::kSignalled);
  EXPECT_EQ(WaitFromOtherThread(mutex), named::WaitResult::kTimeout);
  EXPECT_TRUE(mutex.Release());
  // One Release undoes only one of the two acquisitions, so the other thread still times out.
  EXPECT_EQ(WaitFromOtherThread(mutex), named::WaitResult::kTimeout);
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());  // no longer owned
  EXPECT_EQ(WaitFromOtherThread(mutex), named::WaitResult::kSignalled);
}

TEST(NamedMutex, OnlyTheOwnerReleasesIt) {
  named::Opened<named::Mutex> opened = named::Mutex::Create("Local\\owner", true);
  ASSERT_TRUE(opened);
  bool released_elsewhere = true;
  // Release from a thread that never took the mutex fails and leaves ownership as it was, so the
  // owner's own Release below still succeeds.
  std::thread([&] { released_elsewhere = opened.object->Release(); }).join();
  EXPECT_FALSE(released_elsewhere);
  EXPECT_TRUE(opened.object->Release());
}

TEST(NamedMutex, TimedWaitRunsOutWhileOwned) {
  named::Opened<named::Mutex> opened = named::Mutex::Create("Local\\timed", true);
  ASSERT_TRUE(opened);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitFromOtherThread(*opened.object, 50ms), named::WaitResult::kTimeout);
  // The wait may not return early: at least the full 50 ms must have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(NamedMutex, ClosingTheOwningHandleReleasesIt) {
  // Heap-held so that reset can close the owning handle mid-test while the other handle stays
  // open.
  auto owner =
      std::make_unique<named::Opened<named::Mutex>>(named::Mutex::Create("Local\\closed", true));
  named::Opened<named::Mutex> other = named::Mutex::Open("Local\\closed");
  ASSERT_TRUE(*owner && other);
  EXPECT_EQ(WaitFromOtherThread(*other.object), named::WaitResult::kTimeout);
  // The handle is destroyed without any Release, yet the mutex becomes free for the other handle.
  owner.reset();
  EXPECT_EQ(WaitFromOtherThread(*other.object), named::WaitResult::kSignalled);
}

TEST(NamedMutex, ObjectsOfAnotherKindAreRefused) {
  named::Opened<named::Region> region = named::Region::Create("Local\\a-region", 4096);
  named::Opened<named::Semaphore> semaphore = named::Semaphore::Create("Local\\a-semaphore", 0, 1);
  ASSERT_TRUE(region && semaphore);
  for (const char* name : {"Local\\a-region", "Local\\a-semaphore"}) {
    SCOPED_TRACE(name);
    // A region or semaphore under the name makes both Open and Create fail with kWrongKind,
    // instead of kNotFound or a mutex made beside it.
    EXPECT_EQ(named::Mutex::Open(name).error.code, named::ErrorCode::kWrongKind);
    EXPECT_EQ(named::Mutex::Create(name, true).error.code, named::ErrorCode::kWrongKind);
  }
}

TEST(NamedMutexProcesses, ExcludesAcrossProcesses) {
  named::Opened<named::Mutex> mutex = named::Mutex::Create("Global\\exclusion", false);
  named::Opened<named::Region> counter = named::Region::Create("Global\\counter", 4);
  ASSERT_TRUE(mutex && counter);

  // Each of 4 peers is told to increment the shared word 2000 times; the total must be exactly 4 ×
  // 2000 = 8000, and any lost update would leave it lower.
  constexpr int kPeers = 4;
  constexpr int kTimes = 2000;
  std::vector<std::unique_ptr<NamedPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<NamedPeer>());
    ASSERT_EQ(peers.back()->Ask("mutex-open Global\\exclusion"), "opened");
    ASSERT_EQ(peers.back()->Ask("region-open Global\\counter 4"), "opened");
  }
  // All commands go out before any answer is read, so the peers run at the same time and contend
  // for the mutex.
  for (auto& peer : peers) peer->Send("increment " + std::to_string(kTimes));
  for (auto& peer : peers) EXPECT_EQ(peer->Receive(), "done");
  EXPECT_EQ(*static_cast<uint32_t*>(counter.object->data()), uint32_t{kPeers * kTimes});

  // Held by a peer, it is not ours to take; released, it is.
  ASSERT_EQ(peers[0]->Ask("mutex-wait 0"), "signalled");
  EXPECT_EQ(mutex.object->Wait(0ms), named::WaitResult::kTimeout);
  ASSERT_EQ(peers[0]->Ask("mutex-release"), "ok");
  EXPECT_EQ(mutex.object->Wait(0ms), named::WaitResult::kSignalled);
  // This process now owns it, so peer 1 in turn times out; the final Release leaves it free.
  EXPECT_EQ(peers[1]->Ask("mutex-wait 0"), "timeout");
  EXPECT_TRUE(mutex.object->Release());
}

TEST(NamedMutexProcesses, AbandonedWhenTheOwnerIsKilled) {
  NamedPeer owner;
  ASSERT_EQ(owner.Ask("mutex-create Global\\abandoned owned"), "created");
  named::Opened<named::Mutex> mutex = named::Mutex::Open("Global\\abandoned");
  ASSERT_TRUE(mutex) << mutex.error.message;
  // The peer has owned it since creation, so this process cannot take it yet.
  EXPECT_EQ(mutex.object->Wait(0ms), named::WaitResult::kTimeout);
  owner.Kill();

  // Killing the owner without a Release makes the next wait return kAbandoned, which still grants
  // ownership; the 60 s only bounds the wait.
  EXPECT_EQ(mutex.object->Wait(60s), named::WaitResult::kAbandoned);
  // Taken over: this thread owns it now, and it works as before.
  NamedPeer next;
  ASSERT_EQ(next.Ask("mutex-open Global\\abandoned"), "opened");
  // The new peer times out because this thread took ownership with the abandoned wait.
  EXPECT_EQ(next.Ask("mutex-wait 0"), "timeout");
  EXPECT_TRUE(mutex.object->Release());
  EXPECT_EQ(next.Ask("mutex-wait 0"), "signalled");
  EXPECT_EQ(next.Ask("mutex-release"), "ok");
  EXPECT_EQ(mutex.object->Wait(0ms), named::WaitResult::kSignalled);
  EXPECT_TRUE(mutex.object->Release());
}

// What the single-instance rule is built from: an owned mutex whose existence means a live holder.
TEST(NamedMutexProcesses, InstanceMutexIsFreedWhenItsHolderIsKilled) {
  NamedPeer instance;
  ASSERT_EQ(instance.Ask("mutex-create Global\\Instance.exe owned"), "created");
  {
    // Both handles close at the end of this block, so after the kill no handle of this process
    // keeps the mutex alive.
    named::Opened<named::Mutex> running = named::Mutex::Open("Global\\Instance.exe");
    EXPECT_TRUE(running) << running.error.message;
    named::Opened<named::Mutex> second = named::Mutex::Create("Global\\Instance.exe", true);
    ASSERT_TRUE(second) << second.error.message;
    EXPECT_TRUE(second.already_existed);
  }
  instance.Kill();

  // With its only holder killed, the name is gone: Open finds nothing and Create makes a new
  // mutex, which is how a starting instance learns that none is running.
  EXPECT_EQ(named::Mutex::Open("Global\\Instance.exe").error.code, named::ErrorCode::kNotFound);
  named::Opened<named::Mutex> mine = named::Mutex::Create("Global\\Instance.exe", true);
  ASSERT_TRUE(mine) << mine.error.message;
  EXPECT_FALSE(mine.already_existed);
  NamedPeer later;
  // A later instance finds the mutex existing ("opened" rather than "created") and cannot take it.
  EXPECT_EQ(later.Ask("mutex-create Global\\Instance.exe owned"), "opened");
  EXPECT_EQ(later.Ask("mutex-wait 0"), "timeout");  // owned by this process since creation
}

}  // namespace
