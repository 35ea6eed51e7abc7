#include "platform/named/held_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/named/mutex.h"
#include "platform/named/names.h"
#include "platform/named/region.h"
#include "tests/support/named_peer_client.h"

namespace named = platform::named;
namespace fs = std::filesystem;
using testsupport::AskAll;
using testsupport::NamedPeer;

namespace {

bool Exists(const std::string& name) { return fs::exists(named::ObjectPath(name).value()); }

std::atomic_ref<uint32_t> Word(const named::Region& region) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(region.data()));
}

// Handles that nobody closes, as process-lifetime singletons hold them, go at the process's
// normal end; an object that another process still holds stays for it.
TEST(HeldObjectsProcesses, ObjectsNeverClosedGoAtTheHoldersNormalEnd) {
  NamedPeer holder;
  NamedPeer other;
  ASSERT_TRUE(AskAll(holder, {{"region-create Global\\kept-shared 16", "created"},
                              {"region-write 0 5", "ok"},
                              {"mutex-create Local\\kept-mutex owned", "created"},
                              {"sem-create kept-semaphore 0 3", "created"},
                              {"keep", "ok"}}));
  ASSERT_TRUE(AskAll(other, {{"region-open Global\\kept-shared 16", "opened"}}));
  ASSERT_TRUE(Exists("Local\\kept-mutex") && Exists("kept-semaphore"));

  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_FALSE(Exists("Local\\kept-mutex"));
  EXPECT_FALSE(Exists("kept-semaphore"));
  EXPECT_TRUE(Exists("Global\\kept-shared"));
  EXPECT_EQ(other.Ask("region-read 0"), "5");

  EXPECT_EQ(other.Finish(), 0);
  EXPECT_FALSE(Exists("Global\\kept-shared"));
}

// Releasing lets go of every handle, several of one object among them, and leaves the memory
// mapped for threads still at work; a handle closed afterwards leaves a new object of its name
// alone.
TEST(HeldObjects, ReleaseLetsGoOfEveryHandleAndKeepsTheMemory) {
  named::Opened<named::Region> first = named::Region::Create("Global\\released", 16);
  named::Opened<named::Region> second = named::Region::Open("Global\\released", 16);
  named::Opened<named::Mutex> mutex = named::Mutex::Create("Local\\released-mutex", true);
  ASSERT_TRUE(first && second && mutex);
  Word(*first.object).store(7);

  named::ReleaseHeldObjects();
  EXPECT_FALSE(Exists("Global\\released"));
  EXPECT_FALSE(Exists("Local\\released-mutex"));
  EXPECT_EQ(Word(*second.object).load(), 7u);
  EXPECT_TRUE(mutex.object->Release());

  named::Opened<named::Region> fresh = named::Region::Create("Global\\released", 16);
  ASSERT_TRUE(fresh) << fresh.error.message;
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_EQ(Word(*fresh.object).load(), 0u);
  first.object.reset();
  second.object.reset();
  EXPECT_TRUE(Exists("Global\\released"));
  named::Opened<named::Region> again = named::Region::Open("Global\\released", 16);
  ASSERT_TRUE(again) << again.error.message;
}

}  // namespace
