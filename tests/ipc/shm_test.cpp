/*
 * Tests the named shared-memory layer: the names built for a channel's objects, the refusals and
 * printed lines of acquire (caught with OutputCapture), and how create and open modes meet an
 * existing region. It also covers handle namespaces, moves and release. With BusPeer child
 * processes it checks visibility across processes, racing creation, and removal once the last
 * holder goes. Exists looks at the object path behind a system name to tell whether a release
 * removed it.
 */
#include "ipc/shm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ipc/names.h"
#include "platform/named/names.h"
#include "tests/ipc/output_capture.h"
#include "tests/support/bus_peer_client.h"

namespace names = ipc::names;
using ipctest::OutputCapture;
using testsupport::BusPeer;

namespace {

// Regions are mapped in whole pages, so every expected mapped size below is a multiple of this.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
constexpr unsigned kCreateOrOpen = ipc::shm::create | ipc::shm::open;

// Other processes change these words only while this one waits for a peer's answer.
uint32_t& Word(const ipc::shm::handle& region, size_t offset = 0) {
  // Reads the 32-bit word at a byte offset. The offset must leave four bytes inside the mapping.
  return *reinterpret_cast<uint32_t*>(static_cast<char*>(region.get()) + offset);
}

// A fresh region must read as zero over its whole mapped size, not only the bytes requested.
bool AllZero(const ipc::shm::handle& region) {
  const auto* bytes = static_cast<const unsigned char*>(region.get());
  return std::all_of(bytes, bytes + region.size(), [](unsigned char b) { return b == 0; });
}

// Whether the named object behind a region exists at all.
bool Exists(std::string_view name, bool global) {
  return std::filesystem::exists(
      platform::named::ObjectPath(names::system_name(name, global)).value());
}

TEST(IpcNames, NamesOfAChannelsObjects) {
  const std::string reader = names::read_waiter("Installer");
  const std::string reader_cond = names::waiter_condition(reader);
  // The lock, semaphore and count names are all built from waiter_condition applied to the read
  // waiter's name.
  const std::pair<std::string, std::string> cases[] = {
      {names::system_name(names::ring("Installer"), false),
       "Local\\__IPC_SHM____QU_CONN__64__8__Installer"},
      {names::system_name(names::message_counter("Installer"), true),
       "Global\\__IPC_SHM____AC_CONN__Installer"},
      {names::connection_waiter("Installer"), "__CC_CONN__Installer"},
      {names::write_waiter("Installer"), "__WT_CONN__Installer"},
      {names::waiter_lock(reader), "_waiter_lock___RD_CONN__Installer"},
      {names::condition_semaphore(reader_cond), "_cond_sem__waiter_cond___RD_CONN__Installer"},
      {names::condition_lock(reader_cond), "_cond_lock__waiter_cond___RD_CONN__Installer"},
      {names::system_name(names::condition_count(reader_cond), false),
       "Local\\__IPC_SHM___cond_shm__waiter_cond___RD_CONN__Installer"},
      {names::chunk_pool(1024), "__CHUNK_INFO__1024"},
      {ipc::to_string(UINT64_MAX), "18446744073709551615"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
  EXPECT_EQ(names::chunk_pool_size(1024), 32808u);
  // The pool of the largest chunk size a message can need does not fit a region.
  EXPECT_GT(names::chunk_pool_size((uint64_t{1} << 31) + 1024), uint64_t{UINT32_MAX});
}

TEST(ShmAcquire, RefusesBadNamesAndSizes) {
  struct Case {
    std::string name;
    size_t size;
    std::string error_line;
  };
  const std::string long_name(300, 'n');
  // Each refusal returns null and prints exactly one line to stderr. An empty name and a size
  // above 32 bits get an acquire message. A backslash, an overlong name and size 0 get the mapping
  // message with code 0.
  const Case cases[] = {
      {"", 4, "fail acquire: name is empty\n"},
      {"peer\\name", 4, "fail CreateFileMapping/OpenFileMapping[0]: peer\\name\n"},
      {long_name, 4, "fail CreateFileMapping/OpenFileMapping[0]: " + long_name + "\n"},
      {"zero", 0, "fail CreateFileMapping/OpenFileMapping[0]: zero\n"},
      // Only the low 32 bits (4) would reach a Windows system; here the size is refused.
      {"huge", (size_t{1} << 32) + 4,
       "fail acquire: size 4294967300 of huge does not fit in 32 bits\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    OutputCapture errors(STDERR_FILENO);
    ipc::shm::id_t id = ipc::shm::acquire(c.name, c.size, true, kCreateOrOpen);
    const std::string printed = errors.Finish();
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(printed, c.error_line);
  }
  // Refused sizes leave no named object behind.
  EXPECT_FALSE(Exists("zero", true));
  EXPECT_FALSE(Exists("huge", true));
}

TEST(ShmAcquire, PrintsTheSystemNameAndMapsWholePages) {
  OutputCapture output(STDOUT_FILENO);
  // The third argument false selects the Local namespace, as the printed system name shows. A
  // 4-byte request maps one full page.
  ipc::shm::id_t id = ipc::shm::acquire("counter", 4, false, kCreateOrOpen);
  const std::string printed = output.Finish();
  EXPECT_EQ(printed, "[acquire]: Local\\__IPC_SHM__counter\n");
  ASSERT_NE(id, nullptr);

  size_t size = 0;
  void* memory = ipc::shm::get_mem(id, &size);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(size, kPage);
  EXPECT_EQ(ipc::shm::get_mem(id), memory);
  EXPECT_EQ(ipc::shm::release(id), 0);
  EXPECT_FALSE(Exists("counter", false));

  OutputCapture errors(STDERR_FILENO);
  void* no_memory = ipc::shm::get_mem(nullptr);
  const int released = ipc::shm::release(nullptr);
  EXPECT_EQ(errors.Finish(), "fail get_mem: invalid id (null)\nfail release: invalid id (null)\n");
  EXPECT_EQ(no_memory, nullptr);
  EXPECT_EQ(released, -1);
}

TEST(ShmAcquire, ModesAndSizesMeetingAnExistingRegion) {
  ipc::shm::handle region("existing", 2 * kPage, true);
  ASSERT_TRUE(region.valid());
  EXPECT_EQ(region.size(), 2 * kPage);
  Word(region, kPage + 8) = 42;

  // Create only: refused, the region is left as it was.
  OutputCapture errors(STDERR_FILENO);
  // Create-only on a name that exists fails with EEXIST and leaves the existing data at kPage + 8
  // untouched.
  ipc::shm::handle created("existing", 2 * kPage, true, ipc::shm::create);
  const std::string printed = errors.Finish();
  EXPECT_FALSE(created.valid());
  EXPECT_EQ(printed, fmt::format("fail CreateFileMapping/OpenFileMapping[{}]: existing\n", EEXIST));
  EXPECT_EQ(Word(region, kPage + 8), 42u);

  // Smaller sizes open the same region; larger ones would reach past its end and are refused.
  struct Case {
    size_t size;
    unsigned mode;
    size_t mapped;  // 0: refused
  };
  // Sizes up to the existing two pages map rounded to pages: kPage + 16 maps two pages and 4 maps
  // one. Anything past the existing size is refused in either mode rather than growing the region.
  const Case cases[] = {
      {2 * kPage, ipc::shm::open, 2 * kPage},
      {kPage + 16, kCreateOrOpen, 2 * kPage},
      {4, kCreateOrOpen, kPage},
      {2 * kPage + 1, kCreateOrOpen, 0},
      {3 * kPage, ipc::shm::open, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("size {} mode {}", c.size, c.mode));
    ipc::shm::handle other("existing", c.size, true, c.mode);
    EXPECT_EQ(other.size(), c.mapped);
    if (other.valid()) {
      Word(other) += 1;
      EXPECT_EQ(Word(region), Word(other));
    }
  }
  // Three cases mapped, and each added 1 to the shared first word, so the word ends at 3.
  EXPECT_EQ(Word(region), 3u);

  // Open-only on a missing name fails and creates nothing.
  EXPECT_FALSE(ipc::shm::handle("missing", 4, true, ipc::shm::open).valid());
  EXPECT_FALSE(Exists("missing", true));
}

TEST(ShmHandle, NamespacesMovesAndRelease) {
  // With no namespace flag the handle is global, as global() confirms below.
  ipc::shm::handle global("space", 4);
  ipc::shm::handle local("space", 4, false);
  ASSERT_TRUE(global.valid() && local.valid());
  EXPECT_TRUE(global.global());
  EXPECT_FALSE(local.global());
  Word(global) = 1;
  EXPECT_EQ(Word(local), 0u);  // one region per namespace

  ipc::shm::handle moved(std::move(local));
  EXPECT_FALSE(local.valid());  // a moved-from handle is empty
  EXPECT_EQ(moved.name(), "space");
  Word(moved) = 2;

  // Acquiring again switches regions and keeps the flag unless one is given.
  ASSERT_TRUE(moved.acquire("other", 4));
  EXPECT_FALSE(moved.global());
  EXPECT_FALSE(Exists("space", false));  // its only holder let go
  // Passing true switches back to Global and reopens the region that `global` still holds, with
  // the 1 written earlier.
  ASSERT_TRUE(moved.acquire("space", 4, true));
  EXPECT_EQ(Word(moved), 1u);
  EXPECT_FALSE(Exists("other", false));

  EXPECT_EQ(moved.release(), 0);
  // A second release on the now-empty handle returns -1, and size drops to 0.
  EXPECT_EQ(moved.release(), -1);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(moved.size(), 0u);
}

TEST(ShmProcesses, VisibleAcrossProcessesAndZeroWhenFresh) {
  ipc::shm::handle region("shared", 64);
  ASSERT_TRUE(region.valid());
  EXPECT_TRUE(AllZero(region));

  BusPeer peer;
  // The peer answers with its mapped size: one page for a 64-byte request.
  ASSERT_EQ(peer.Ask("region r shared 64 global 3"), fmt::format("ok {}", kPage));
  ASSERT_EQ(peer.Ask("write r 60 4277009102"), "ok");
  // A write by either process is visible to the other once the peer has answered.
  EXPECT_EQ(Word(region, 60), 4277009102u);
  Word(region, 0) = 7;
  EXPECT_EQ(peer.Ask("read r 0"), "7");

  // The same name in the Local namespace is another, fresh region.
  ASSERT_EQ(peer.Ask("region l shared 64 local 3"), fmt::format("ok {}", kPage));
  EXPECT_EQ(peer.Ask("read l 0"), "0");
  EXPECT_EQ(peer.Ask("read l 60"), "0");
}

TEST(ShmProcesses, ProcessesRacingToCreateGetOneRegion) {
  constexpr int kPeers = 4;
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<BusPeer>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<BusPeer>());
  // Every command is sent before any answer is read, so the peers run their rounds at the same
  // time.
  for (auto& peer : peers) peer->Send(fmt::format("race race- {} local", kRounds));
  for (auto& peer : peers) EXPECT_EQ(peer->Receive(), "done");

  int shared = 0;
  for (int i = 0; i < kRounds; ++i) {
    ipc::shm::handle region(fmt::format("race-{}", i), 4, false, ipc::shm::open);
    // A round counts only if open-only finds the region and its word reads kPeers.
    if (region.valid() && Word(region) == uint32_t{kPeers}) ++shared;
  }
  EXPECT_EQ(shared, kRounds);
}

TEST(ShmProcesses, GoneAfterTheLastHolderLetsGo) {
  struct Case {
    const char* how;
    bool kill;
  };
  // The object must go both when the holder releases it and when the holder process is killed.
  for (const Case c : {Case{"released", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.how);
    const std::string name = fmt::format("held-{}", c.how);
    auto mine = std::make_unique<ipc::shm::handle>(name, 4);
    BusPeer peer;
    ASSERT_EQ(peer.Ask(fmt::format("region r {} 4 global 3", name)), fmt::format("ok {}", kPage));
    ASSERT_EQ(peer.Ask("write r 0 9"), "ok");
    // Dropping this process's handle first leaves the peer as the last holder.
    mine.reset();
    EXPECT_TRUE(Exists(name, true));  // the peer still holds it

    if (c.kill) {
      peer.Kill();
    } else {
      EXPECT_EQ(peer.Ask("release r"), "0");
      EXPECT_FALSE(Exists(name, true));
    }
    // Open-only then fails, and a new create starts from zeros instead of the 9 the peer wrote.
    EXPECT_FALSE(ipc::shm::handle(name, 4, true, ipc::shm::open).valid());
    ipc::shm::handle fresh(name, 4);
    ASSERT_TRUE(fresh.valid());
    EXPECT_TRUE(AllZero(fresh));
  }
}

}  // namespace
