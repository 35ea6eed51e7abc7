#include "platform/named/stale_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/named/names.h"
#include "platform/named/region.h"
#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/named_objects.h"
#include "tests/support/named_peer_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_user.h"

namespace named = platform::named;
namespace fs = std::filesystem;
using testsupport::AskAll;
using testsupport::NamedPeer;

namespace {

fs::path PathOf(const std::string& name) { return named::ObjectPath(name).value(); }

// Files under a root's prefix in /dev/shm that look like Global objects nobody holds, owned by
// `uid` and open to all, as a hostile user would plant them; removed again at the end.
class PlantedFiles {
 public:
  PlantedFiles(const fs::path& root, int count, uid_t uid) {
    const std::string prefix = named::ObjectFilePrefix(root);
    for (int i = 0; i < count; ++i) {
      paths_.push_back(fs::path(named::detail::kShmDir) / fmt::format("{}G.planted-{}", prefix, i));
      const int fd = open(paths_.back().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0 || fchmod(fd, 0666) != 0 || fchown(fd, uid, uid) != 0) {
        ADD_FAILURE() << "cannot plant " << paths_.back();
      }
      if (fd >= 0) close(fd);
    }
  }
  PlantedFiles(const PlantedFiles&) = delete;
  PlantedFiles& operator=(const PlantedFiles&) = delete;
  ~PlantedFiles() {
    for (const fs::path& path : paths_) unlink(path.c_str());
  }

  int left() const {
    int count = 0;
    for (const fs::path& path : paths_) count += fs::exists(path) ? 1 : 0;
    return count;
  }

 private:
  std::vector<fs::path> paths_;
};

// Peers with a ZERIVIVO_ROOT of their own, so that a sweep meets nothing but what a test put there.
platform::process::StartOptions UnderRoot(const fs::path& root) {
  platform::process::StartOptions options;
  options.environment.emplace_back("ZERIVIVO_ROOT", root.string());
  return options;
}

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

// The first `count` files under `prefix` in the order /dev/shm lists them: those a sweep looks at.
std::set<std::string> FirstListed(const std::string& prefix, int count) {
  std::set<std::string> names;
  DIR* dir = opendir(named::detail::kShmDir);
  if (dir == nullptr) return names;
  while (static_cast<int>(names.size()) < count) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::string_view(entry->d_name).starts_with(prefix)) names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

// 30,000 files planted under the root's prefix by another user cannot be removed by the desktop
// user (/dev/shm is sticky): its sweep looks at no more than its bound of files and opens none of
// them, so its first named-object call costs what it would without them. Of its own files it
// looked at, the stale ones go and the live one stays; a stale one beyond the bound goes when its
// name is next opened.
TEST(StaleObjectsProcesses, ADesktopUsersSweepOpensNoOtherUsersFilesAndStaysBounded) {
  std::string why;
  const std::optional<testsupport::TestUser> user = testsupport::DesktopTestUser(why);
  if (!user) GTEST_SKIP() << why;
  const fs::path dir = testsupport::MakeTestDir("planted");
  const fs::path root = dir / "root";
  const fs::path program = dir / "bin" / "zv-named-peer";
  fs::create_directories(program.parent_path());
  fs::copy_file(testsupport::NamedPeerProgram(), program);
  testsupport::LetOthersReach(program.parent_path());
  platform::process::StartOptions as_user = UnderRoot(root);
  as_user.as_desktop_user = true;
  const std::string prefix = named::ObjectFilePrefix(root);
  const std::string stale[] = {prefix + "G.mine", fmt::format("{}L{}.mine-mutex", prefix, user->uid)};
  const std::string live_file = prefix + "G.live";

  constexpr int kPlanted = 30'000;
  const PlantedFiles planted(root, kPlanted, testsupport::UnusedUid());
  const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(user->uid));
  NamedPeer killed(as_user, program.string());
  NamedPeer live(as_user, program.string());
  ASSERT_TRUE(AskAll(killed, {{"region-create Global\\mine 16", "created"},
                              {"mutex-create Local\\mine-mutex owned", "created"}}));
  ASSERT_TRUE(AskAll(live, {{"region-create Global\\live 16", "created"}}));
  killed.Kill();

  // Which of its own files the sweep reaches depends on the order the folder lists them in (the
  // newest first, on most kernels).
  const std::set<std::string> reached = FirstListed(prefix, named::kMaxFilesPerSweep);
  int stale_reached = 0;
  for (const std::string& file : stale) stale_reached += reached.contains(file) ? 1 : 0;
  const int own_reached = stale_reached + (reached.contains(live_file) ? 1 : 0);
  NamedPeer sweeper(as_user, program.string());
  EXPECT_EQ(sweeper.Ask("sweep"), fmt::format("examined {} opened {} removed {}",
                                              named::kMaxFilesPerSweep, own_reached, stale_reached));
  EXPECT_EQ(planted.left(), kPlanted);
  const std::set<std::string> objects = testsupport::NamedObjects(root);
  for (const std::string& file : stale) EXPECT_EQ(objects.contains(file), !reached.contains(file)) << file;
  EXPECT_TRUE(objects.contains(live_file));
  ASSERT_TRUE(AskAll(sweeper, {{"region-create Global\\mine 16", "created"},
                               {"mutex-create Local\\mine-mutex free", "created"}}));
}

// Stale files beyond the bound are left to the next sweep, which goes on with them.
TEST(StaleObjectsProcesses, OneSweepLooksAtABoundedNumberOfFiles) {
  const fs::path root = testsupport::MakeTestDir("bounded") / "root";
  constexpr int kBeyond = 100;
  const PlantedFiles stale(root, named::kMaxFilesPerSweep + kBeyond, geteuid());
  NamedPeer sweeper(UnderRoot(root));
  EXPECT_EQ(sweeper.Ask("sweep"), fmt::format("examined {0} opened {0} removed {0}", named::kMaxFilesPerSweep));
  EXPECT_EQ(sweeper.Ask("sweep"), fmt::format("examined {0} opened {0} removed {0}", kBeyond));
  EXPECT_EQ(stale.left(), 0);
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
