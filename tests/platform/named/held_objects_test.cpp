#include "platform/named/held_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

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
// alone. The release is process-wide, so a peer process does it.
TEST(HeldObjectsProcesses, ReleaseLetsGoOfEveryHandleAndKeepsTheMemory) {
  NamedPeer holder;
  // Two handles of one region: the first kept aside, the second the peer's current one.
  ASSERT_TRUE(AskAll(holder, {{"region-create Global\\released 16", "created"},
                              {"region-write 0 7", "ok"},
                              {"keep", "ok"},
                              {"region-open Global\\released 16", "opened"},
                              {"mutex-create Local\\released-mutex owned", "created"}}));

  ASSERT_EQ(holder.Ask("release-held"), "ok");
  EXPECT_FALSE(Exists("Global\\released"));
  EXPECT_FALSE(Exists("Local\\released-mutex"));
  EXPECT_EQ(holder.Ask("region-read 0"), "7");
  EXPECT_EQ(holder.Ask("mutex-release"), "ok");

  named::Opened<named::Region> fresh = named::Region::Create("Global\\released", 16);
  ASSERT_TRUE(fresh) << fresh.error.message;
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_EQ(Word(*fresh.object).load(), 0u);
  EXPECT_EQ(holder.Ask("close"), "ok");
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_TRUE(Exists("Global\\released"));
  named::Opened<named::Region> again = named::Region::Open("Global\\released", 16);
  ASSERT_TRUE(again) << again.error.message;
  EXPECT_EQ(Word(*again.object).load(), 0u);
}

}  // namespace
