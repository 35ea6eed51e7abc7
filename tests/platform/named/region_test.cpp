/*
 * Tests named shared-memory regions: Create makes a zero-filled region or opens the existing one,
 * Open needs an existing one, and every handle of a name maps the same bytes. It covers refused
 * arguments, regions smaller than the size asked for, the name vanishing with the last handle or
 * the last holder process, file modes per namespace, and foreign files planted under a name. Races
 * are run with NamedPeer processes, both among peers creating one region and among openers
 * replacing an emptied one. PathOf gives the backing /dev/shm file so the tests can inspect or
 * tamper with it directly.
 */
#include "platform/named/region.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/named/names.h"
#include "tests/support/named_peer_client.h"
#include "tests/support/sandbox.h"

namespace named = platform::named;
namespace fs = std::filesystem;
using testsupport::NamedPeer;

namespace {

// Reads or writes the 32-bit word at a byte offset into the mapping; the offset must leave four
// bytes inside the region.
uint32_t& Word(const named::Region& region, size_t offset = 0) {
  return *reinterpret_cast<uint32_t*>(static_cast<char*>(region.data()) + offset);
}

// value() fails for a name that ObjectPath refuses, so only valid names are passed here.
fs::path PathOf(const std::string& name) { return named::ObjectPath(name).value(); }

TEST(NamedRegion, CreateOpensTheExistingRegionAndSharesItsMemory) {
  named::Opened<named::Region> first = named::Region::Create("Local\\shared", 64);
  ASSERT_TRUE(first) << first.error.message;
  EXPECT_FALSE(first.already_existed);
  EXPECT_EQ(first.object->size(), 64u);
  // A new region's 64 bytes all start at zero.
  const std::vector<char> zeros(64, 0);
  EXPECT_EQ(std::memcmp(first.object->data(), zeros.data(), 64), 0);

  // The bare name means Local\shared, so this Create finds the region made just above.
  named::Opened<named::Region> second = named::Region::Create("shared", 64);
  ASSERT_TRUE(second) << second.error.message;
  EXPECT_TRUE(second.already_existed);
  named::Opened<named::Region> third = named::Region::Open("shared", 64);
  ASSERT_TRUE(third) << third.error.message;
  EXPECT_TRUE(third.already_existed);

  // A write at offset 60 through one handle shows through the other two, so all three map the same
  // memory.
  Word(*first.object, 60) = 0xfeedbeef;
  EXPECT_EQ(Word(*second.object, 60), 0xfeedbeefu);
  EXPECT_EQ(Word(*third.object, 60), 0xfeedbeefu);
}

TEST(NamedRegion, RefusedArguments) {
  struct Case {
    std::string name;
    size_t size;
    named::ErrorCode code;
  };
  // A size of 0 is refused as an argument, and bad names with ValidateName's codes; each failure
  // must carry a message.
  const Case cases[] = {
      {"Local\\zero", 0, named::ErrorCode::kInvalidArgument},
      {"", 16, named::ErrorCode::kInvalidName},
      {"Global\\a\\b", 16, named::ErrorCode::kInvalidName},
      {"Global\\" + std::string(300, 'x'), 16, named::ErrorCode::kNameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    named::Opened<named::Region> created = named::Region::Create(c.name, c.size);
    EXPECT_FALSE(created);
    EXPECT_EQ(created.error.code, c.code) << created.error.message;
    EXPECT_FALSE(created.error.message.empty());
  }
  named::Opened<named::Region> missing = named::Region::Open("Global\\missing", 16);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error.code, named::ErrorCode::kNotFound);
}

TEST(NamedRegion, RegionSmallerThanTheLayoutIsRefused) {
  named::Opened<named::Region> small = named::Region::Create("Global\\small", 16);
  ASSERT_TRUE(small) << small.error.message;

  // Asking for more than the existing 16 bytes fails from Open and from Create alike.
  named::Opened<named::Region> opened = named::Region::Open("Global\\small", 4096);
  EXPECT_EQ(opened.error.code, named::ErrorCode::kTooSmall) << opened.error.message;
  named::Opened<named::Region> created = named::Region::Create("Global\\small", 4096);
  EXPECT_EQ(created.error.code, named::ErrorCode::kTooSmall) << created.error.message;
  EXPECT_EQ(fs::file_size(PathOf("Global\\small")), 16u);  // never grown nor shrunk

  // Asking for less is allowed: the mapping covers only the 8 bytes asked for, and the file keeps
  // its 16.
  named::Opened<named::Region> part = named::Region::Open("Global\\small", 8);
  ASSERT_TRUE(part) << part.error.message;
  EXPECT_EQ(part.object->size(), 8u);
  EXPECT_EQ(fs::file_size(PathOf("Global\\small")), 16u);
}

TEST(NamedRegion, NameGoesWithTheLastHandle) {
  // Heap-held so that each handle can be closed on its own with reset.
  auto first =
      std::make_unique<named::Opened<named::Region>>(named::Region::Create("Local\\life", 32));
  auto second =
      std::make_unique<named::Opened<named::Region>>(named::Region::Open("Local\\life", 32));
  ASSERT_TRUE(*first && *second);
  const fs::path path = PathOf("Local\\life");
  EXPECT_TRUE(fs::exists(path));
  // The file outlives the first close and is removed only when the second, last handle closes.
  first.reset();
  EXPECT_TRUE(fs::exists(path));
  second.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(named::Region::Open("Local\\life", 32).error.code, named::ErrorCode::kNotFound);
}

TEST(NamedRegion, ModesFollowTheNamespaceWhateverTheUmask) {
  // A 077 umask would strip group and other bits, so Global reaching 0666 shows that modes do not
  // come from the umask.
  const mode_t old_umask = umask(077);
  for (const auto& [name, mode] :
       {std::pair<const char*, fs::perms>{"Global\\mode", fs::perms(0666)},
        {"Local\\mode", fs::perms(0600)}}) {
    SCOPED_TRACE(name);
    named::Opened<named::Region> region = named::Region::Create(name, 8);
    ASSERT_TRUE(region) << region.error.message;
    EXPECT_EQ(fs::status(PathOf(name)).permissions(), mode);
  }
  // Restores the umask so later tests create files as before.
  umask(old_umask);
}

TEST(NamedRegion, GlobalAndLocalNamesAreDistinctObjects) {
  named::Opened<named::Region> global = named::Region::Create("Global\\both", 8);
  named::Opened<named::Region> local = named::Region::Create("Local\\both", 8);
  ASSERT_TRUE(global && local);
  EXPECT_FALSE(global.already_existed);
  EXPECT_FALSE(local.already_existed);
  Word(*global.object) = 1;
  Word(*local.object) = 2;
  // The bare name resolves to Local, so it reads 2, not the Global region's 1.
  named::Opened<named::Region> bare = named::Region::Open("both", 8);
  ASSERT_TRUE(bare);
  EXPECT_EQ(Word(*bare.object), 2u);
}

// /dev/shm is writable by every user: whatever someone else put under one of our names is refused,
// never followed or taken over.
TEST(NamedRegion, ForeignFilesUnderTheNameAreRefused) {
  // Any planted symlink points at this file; its content is checked at the end to show that no
  // region call wrote through the link.
  const fs::path target = testsupport::MakeTestDir("named-foreign") / "target";
  std::ofstream(target) << std::string(64, 'x');

  struct Case {
    const char* name;
    void (*plant)(const fs::path& path, const fs::path& target);
    named::ErrorCode code;
    bool needs_root;
  };
  const Case cases[] = {
      {"Global\\link", [](const fs::path& p, const fs::path& t) { fs::create_symlink(t, p); },
       named::ErrorCode::kWrongKind, false},
      {"Global\\fifo",
       [](const fs::path& p, const fs::path&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       named::ErrorCode::kWrongKind, false},
      {"Global\\dir", [](const fs::path& p, const fs::path&) { fs::create_directory(p); },
       named::ErrorCode::kWrongKind, false},
      // A Local object must belong to the namespace's user.
      {"Local\\theirs",
       [](const fs::path& p, const fs::path&) {
         std::ofstream(p) << std::string(64, '\0');
         // Giving the file to another user and group needs root, which is why this case carries
         // needs_root.
         ASSERT_EQ(chown(p.c_str(), 4242, 4242), 0);
       },
       named::ErrorCode::kAccessDenied, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the chown cannot happen, so the Local case is skipped.
    if (c.needs_root && geteuid() != 0) continue;
    const fs::path path = PathOf(c.name);
    c.plant(path, target);
    // A file under the name is someone's live object as long as it is locked; unlocked, the
    // process's first open would sweep it away as one whose holders were killed.
    const int holder = fs::is_regular_file(fs::symlink_status(path))
                           ? open(path.c_str(), O_RDONLY | O_CLOEXEC)
                           : -1;
    // Only a regular file is opened and locked; for the symlink, fifo and directory cases holder
    // stays -1.
    if (holder >= 0) {
      ASSERT_EQ(flock(holder, LOCK_SH), 0);
    }
    EXPECT_EQ(named::Region::Create(c.name, 16).error.code, c.code);
    EXPECT_EQ(named::Region::Open(c.name, 16).error.code, c.code);
    // The planted entry must still be there: refusal neither removes nor replaces it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    if (holder >= 0) close(holder);
    // Clears the name so a later run can plant it again.
    fs::remove(path);
  }
  std::ifstream in(target);
  // The target's 64 x characters are unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(64, 'x'));
}

TEST(NamedRegionProcesses, VisibleAcrossProcesses) {
  named::Opened<named::Region> region = named::Region::Create("Global\\across", 16);
  ASSERT_TRUE(region) << region.error.message;
  // The peer reads this 41 through its own mapping, and its write of 77 at offset 4 is then read
  // here.
  Word(*region.object, 0) = 41;

  NamedPeer peer;
  EXPECT_EQ(peer.Ask("region-open Global\\across 16"), "opened");
  EXPECT_EQ(peer.Ask("region-read 0"), "41");
  EXPECT_EQ(peer.Ask("region-write 4 77"), "ok");
  // atomic_ref reads the word written by the other process with an atomic load.
  EXPECT_EQ(std::atomic_ref<uint32_t>(Word(*region.object, 4)).load(), 77u);
}

// Peers racing to create a region make one object and share it, also when an emptied object
// (truncated by someone outside the protocol) that another process still holds lies under the
// name: one of them replaces it, and that holder's close leaves the fresh object alone.
TEST(NamedRegionProcesses, CreatedOnceWhenPeersRaceToCreateIt) {
  // Eight peers race ten rounds per mode; in emptied rounds a separate holder creates the region
  // first and it is then truncated to 0 bytes, so the racers meet a zero-length file that another
  // process still holds.
  constexpr int kPeers = 8;
  std::vector<std::unique_ptr<NamedPeer>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<NamedPeer>());
  NamedPeer holder;

  for (const bool emptied : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      const std::string name = (emptied ? "Global\\emptied" : "Global\\race") + std::to_string(round);
      SCOPED_TRACE(name);
      if (emptied) {
        ASSERT_EQ(holder.Ask("region-create " + name + " 64"), "created");
        fs::resize_file(PathOf(name), 0);
      }
      // Every peer is up and waiting for its command: send them all before reading any answer.
      for (auto& peer : peers) peer->Send("region-create " + name + " 64");
      // Exactly one peer must answer created, whether the name was free or held the emptied file.
      int created = 0;
      for (auto& peer : peers) {
        const std::string answer = peer->Receive();
        EXPECT_TRUE(answer == "created" || answer == "opened") << answer;
        created += answer == "created";
      }
      EXPECT_EQ(created, 1);

      // All of them hold the same zero-filled region: the values seen before adding are 0 .. 7.
      for (auto& peer : peers) peer->Send("region-add 0 1");
      std::vector<int> before;
      for (auto& peer : peers) before.push_back(std::stoi(peer->Receive()));
      // Sorting removes arrival order, so before[i] must equal i; a second region would repeat
      // some values and skip others.
      std::sort(before.begin(), before.end());
      for (int i = 0; i < kPeers; ++i) EXPECT_EQ(before[i], i);

      if (emptied) {
        // The holder of the emptied object closes first, and the name must stay: its close did not
        // remove the fresh region that replaced it.
        EXPECT_EQ(holder.Ask("close"), "ok");
        EXPECT_TRUE(fs::exists(PathOf(name)));
      }
      for (auto& peer : peers) EXPECT_EQ(peer->Ask("close"), "ok");
      // Once every peer has closed, the name is gone before the next round reuses the same prefix.
      EXPECT_FALSE(fs::exists(PathOf(name)));
    }
  }
}

// Openers that meet an emptied object replace it one at a time, each under the file's record
// lock: while another opener holds that lock (here the test, for longer than an opener waits for
// it), the name stays; once the lock is free, the object is replaced.
TEST(NamedRegionProcesses, AnEmptiedRegionIsReplacedByOneOpenerAtATime) {
  NamedPeer holder;
  ASSERT_EQ(holder.Ask("region-create Global\\emptied-locked 16"), "created");
  const fs::path path = PathOf("Global\\emptied-locked");
  // Truncating empties the file; the shared flock below marks it as still held, and the OFD write
  // lock, zero-initialized with l_len 0, covers the whole file.
  fs::resize_file(path, 0);
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &record), 0);
  struct stat emptied {};
  ASSERT_EQ(fstat(other, &emptied), 0);

  // With the record lock held by this test, Create gives up with kBusy, and the inode under the
  // name is still the emptied one.
  EXPECT_EQ(named::Region::Create("Global\\emptied-locked", 16).error.code, named::ErrorCode::kBusy);
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, emptied.st_ino);

  // Closing the descriptor drops both locks, so the next Create replaces the emptied file and
  // reports a new region.
  close(other);
  named::Opened<named::Region> fresh = named::Region::Create("Global\\emptied-locked", 16);
  ASSERT_TRUE(fresh) << fresh.error.message;
  EXPECT_FALSE(fresh.already_existed);
}

TEST(NamedRegionProcesses, GoneAfterTheLastHolderExits) {
  NamedPeer creator;
  NamedPeer opener;
  ASSERT_EQ(creator.Ask("region-create Local\\exits 16"), "created");
  ASSERT_EQ(opener.Ask("region-open Local\\exits 16"), "opened");
  // Finish lets the peer exit normally and returns its exit status; the file stays because the
  // opener still holds it.
  EXPECT_EQ(creator.Finish(), 0);
  EXPECT_TRUE(fs::exists(PathOf("Local\\exits")));
  EXPECT_EQ(opener.Finish(), 0);
  EXPECT_FALSE(fs::exists(PathOf("Local\\exits")));
  EXPECT_EQ(named::Region::Open("Local\\exits", 16).error.code, named::ErrorCode::kNotFound);
}

TEST(NamedRegionProcesses, GoneAfterTheLastHolderIsKilled) {
  NamedPeer holder;
  ASSERT_EQ(holder.Ask("region-create Global\\killed 16"), "created");
  ASSERT_EQ(holder.Ask("region-write 0 5"), "ok");
  // Kill gives the holder no chance to close, yet the name is gone afterwards, and a new Create
  // starts at 0, not at the 5 written before.
  holder.Kill();

  EXPECT_EQ(named::Region::Open("Global\\killed", 16).error.code, named::ErrorCode::kNotFound);
  EXPECT_FALSE(fs::exists(PathOf("Global\\killed")));
  named::Opened<named::Region> fresh = named::Region::Create("Global\\killed", 16);
  ASSERT_TRUE(fresh) << fresh.error.message;
  EXPECT_FALSE(fresh.already_existed);
  EXPECT_EQ(Word(*fresh.object), 0u);
}

TEST(NamedRegionProcesses, KillingOneHolderKeepsTheRegionForTheOthers) {
  NamedPeer killed;
  NamedPeer survivor;
  ASSERT_EQ(killed.Ask("region-create Global\\survives 16"), "created");
  ASSERT_EQ(killed.Ask("region-write 0 9"), "ok");
  ASSERT_EQ(survivor.Ask("region-open Global\\survives 16"), "opened");
  killed.Kill();

  // The survivor keeps the region alive, so Create opens it and sees the 9 written before the
  // kill.
  named::Opened<named::Region> region = named::Region::Create("Global\\survives", 16);
  ASSERT_TRUE(region) << region.error.message;
  EXPECT_TRUE(region.already_existed);
  EXPECT_EQ(Word(*region.object), 9u);
  EXPECT_EQ(survivor.Ask("region-read 0"), "9");
}

}  // namespace
