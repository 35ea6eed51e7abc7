#include "platform/named/stale_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/named/names.h"
#include "platform/named/region.h"
#include "tests/support/files.h"
#include "tests/support/named_peer_client.h"
#include "tests/support/sandbox.h"

namespace named = platform::named;
namespace fs = std::filesystem;
using testsupport::AskAll;
using testsupport::NamedPeer;

namespace {

fs::path PathOf(const std::string& name) { return named::ObjectPath(name).value(); }

// A killed holder's objects stay until the next process of the root creates or opens any
// object. That one removes them, and only them: not what a live process holds (alone or with
// the killed one), not another root's objects, not what under the root's tag is no object.
TEST(StaleObjectsProcesses, TheNextProcessOfTheRootRemovesWhatKilledHoldersLeft) {
  const char* const killed_objects[] = {"Global\\killed-region", "Local\\killed-mutex",
                                        "killed-semaphore"};
  const char* const live_objects[] = {"Global\\live-region", "live-mutex", "Global\\shared"};
  NamedPeer killed;
  NamedPeer live;
  NamedPeer live_too;
  ASSERT_TRUE(AskAll(killed, {{"region-create Global\\killed-region 16", "created"},
                              {"mutex-create Local\\killed-mutex owned", "created"},
                              {"sem-create killed-semaphore 1 3", "created"},
                              {"keep", "ok"},
                              {"region-create Global\\shared 16", "created"}}));
  ASSERT_TRUE(AskAll(live, {{"region-create Global\\live-region 16", "created"},
                            {"region-write 0 7", "ok"},
                            {"mutex-create live-mutex owned", "created"}}));
  ASSERT_TRUE(AskAll(live_too, {{"region-open Global\\shared 16", "opened"}}));
  const fs::path other_root = fs::path(named::detail::kShmDir) /
                              (named::ObjectFilePrefix(testsupport::SandboxDir() / "other") + "G.x");
  testsupport::WriteFile(other_root, std::string(16, '\0'));
  const fs::path folder = PathOf("Global\\folder");
  fs::create_directory(folder);

  killed.Kill();
  for (const char* name : killed_objects) EXPECT_TRUE(fs::exists(PathOf(name))) << name;

  NamedPeer next;
  ASSERT_EQ(next.Ask("region-create Global\\unrelated 8"), "created");
  for (const char* name : killed_objects) EXPECT_FALSE(fs::exists(PathOf(name))) << name;
  for (const char* name : live_objects) EXPECT_TRUE(fs::exists(PathOf(name))) << name;
  EXPECT_TRUE(fs::exists(other_root));
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_TRUE(AskAll(next, {{"region-open Global\\live-region 16", "opened"}, {"region-read 0", "7"}}));
  EXPECT_EQ(live.Ask("mutex-wait 0"), "signalled") << "still the live owner's mutex";

  fs::remove(other_root);
  fs::remove(folder);
}

// Objects are published with their creator's lock already on them: a sweep running all the
// while never removes one that is being made or has just been made.
TEST(StaleObjects, SweepsNeverTakeAnObjectBeingPublished) {
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) named::SweepStaleObjects();
  });
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "Global\\publish-" + std::to_string(round);
    named::Opened<named::Region> created = named::Region::Create(name, 16);
    ASSERT_TRUE(created) << created.error.message;
    ASSERT_FALSE(created.already_existed);
    std::memset(created.object->data(), round % 251 + 1, 16);
    named::Opened<named::Region> opened = named::Region::Open(name, 16);
    if (!opened || static_cast<unsigned char*>(opened.object->data())[15] != round % 251 + 1) {
      ++lost;
    }
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(lost, 0);
}

}  // namespace
