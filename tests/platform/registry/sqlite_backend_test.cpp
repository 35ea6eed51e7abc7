/*
 * Exercises the SQLite-backed hive against real files in folders made by MakeTestDir. A missing
 * file reads as an empty hive and is created, with its folders, only on the first write, which
 * also sets fixed modes. Several connections and threads share one file without losing writes.
 * Files that are not hives, and hive paths that are symbolic links, are refused without being
 * changed. A full file system gives kDiskFull for changes. Ownership rules differ for user and
 * machine hives. Two tests need root: the full file system one skips without it, and the ownership
 * one fails.
 */
#include "platform/registry/sqlite_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/files.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/small_file_system.h"

namespace platform::registry {
namespace {

using testsupport::ReadFile;

namespace fs = std::filesystem;

const RawValue kDword{REG_DWORD, {7, 0, 0, 0}};

// Masking with 07777 drops the file-type bits of st_mode, e.g. a regular file with st_mode 0100644
// gives 0644. A failed stat is recorded as a test failure and yields 0, since st starts zeroed.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// umask returns the old mask, which is kept here and restored on destruction. The mask is
// process-wide, so while the guard lives it also applies to other threads.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(SqliteBackendTest, MissingFileIsAnEmptyHiveUntilTheFirstWrite) {
  const fs::path file = testsupport::MakeTestDir("missing") / "a" / "b" / "hive.db";
  SqliteBackend hive(file, SqliteBackend::Scope::kMachine);
  RawValue value;
  std::vector<NamedValue> values;
  std::string name;

  EXPECT_EQ(hive.OpenKey("", false), Status::kOk);
  EXPECT_EQ(hive.OpenKey("K", false), Status::kNotFound);
  // The root exists but has no subkey at index 0, so enumeration gives kNotFound while ListValues
  // succeeds with an empty list.
  EXPECT_EQ(hive.EnumSubkey("", 0, name), Status::kNotFound);
  EXPECT_EQ(hive.ListValues("", values), Status::kOk);
  EXPECT_EQ(hive.QueryValue("", "v", value), Status::kNotFound);
  EXPECT_EQ(hive.DeleteKey("K"), Status::kNotFound);
  EXPECT_EQ(hive.DeleteValue("", "v"), Status::kNotFound);
  // Not even the parent folder a/b is made by the reads above.
  EXPECT_FALSE(fs::exists(file.parent_path()));

  ASSERT_EQ(hive.SetValue("", "v", kDword), Status::kOk);
  EXPECT_TRUE(fs::exists(file));
}

TEST(SqliteBackendTest, FirstWriteSetsTheModesOfFoldersAndFile) {
  // Under mask 077 a plain create would give 0600 files and 0700 folders, so the 0755 and 0644
  // below can only come from the backend setting them itself.
  const UmaskGuard strict_umask(077);  // the modes must not depend on the caller's umask
  const fs::path dir = testsupport::MakeTestDir("modes");

  const fs::path machine = dir / "var" / "registry" / "HKLM.db";
  ASSERT_EQ(SqliteBackend(machine, SqliteBackend::Scope::kMachine).CreateKey("K"), Status::kOk);
  EXPECT_EQ(ModeOf(dir / "var"), 0755u);
  EXPECT_EQ(ModeOf(dir / "var" / "registry"), 0755u);
  EXPECT_EQ(ModeOf(machine), 0644u);

  // A user-scope hive gets mode 0600 instead of the machine hive's 0644.
  const fs::path user = testsupport::SandboxDir() / "home" / ".local" / "zv-test" / "HKCU.db";
  ASSERT_EQ(SqliteBackend(user, SqliteBackend::Scope::kUser).CreateKey("K"), Status::kOk);
  EXPECT_EQ(ModeOf(user), 0600u);
}

TEST(SqliteBackendTest, ConnectionsShareTheFile) {
  const fs::path file = testsupport::MakeTestDir("shared") / "hive.db";
  {
    SqliteBackend writer(file, SqliteBackend::Scope::kMachine);
    ASSERT_EQ(writer.CreateKey("K"), Status::kOk);
    ASSERT_EQ(writer.SetValue("K", "v", kDword), Status::kOk);
  }
  // The writer was closed at the end of the block above, so these two connections open a file that
  // already holds K\v.
  SqliteBackend reader(file, SqliteBackend::Scope::kMachine);
  SqliteBackend other(file, SqliteBackend::Scope::kMachine);
  RawValue value;
  // Looking up k and V finds key K and value v, so both names match case-insensitively.
  ASSERT_EQ(reader.QueryValue("k", "V", value), Status::kOk);
  EXPECT_EQ(value.data, kDword.data);

  // A change through one open connection is seen by another.
  ASSERT_EQ(other.DeleteValue("K", "v"), Status::kOk);
  EXPECT_EQ(reader.QueryValue("K", "v", value), Status::kNotFound);
}

TEST(SqliteBackendTest, ManyThreadsOnTwoConnectionsLoseNoWrite) {
  const fs::path file = testsupport::MakeTestDir("threads") / "hive.db";
  SqliteBackend first(file, SqliteBackend::Scope::kMachine);
  SqliteBackend second(file, SqliteBackend::Scope::kMachine);
  constexpr int kThreads = 8;
  constexpr int kWrites = 25;

  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use first and odd threads use second, each thread on its own key, giving 8 ×
      // 25 = 200 writes spread over the two connections.
      SqliteBackend& hive = t % 2 == 0 ? first : second;
      const std::string key = "Threads\\T" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        // CreateKey runs again on every pass, so a key that already exists must still give kOk.
        if (hive.CreateKey(key) != Status::kOk) ++failures[t];
        if (hive.SetValue(key, "v" + std::to_string(i), {REG_DWORD, {static_cast<uint8_t>(i), 0, 0, 0}}) != Status::kOk) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // A new connection opened after all threads joined, so it sees only what reached the file.
  SqliteBackend reader(file, SqliteBackend::Scope::kMachine);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    std::vector<NamedValue> values;
    ASSERT_EQ(reader.ListValues("Threads\\T" + std::to_string(t), values), Status::kOk);
    ASSERT_EQ(values.size(), static_cast<size_t>(kWrites)) << t;
    // The check by index needs ListValues to list v0 to v24 in the order they were set; a plain
    // sort by name would put v10 right after v1.
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(values[i].value.data[0], i);
  }
}

TEST(SqliteBackendTest, AFileThatIsNoHiveGivesErrorsAndStaysUntouched) {
  const fs::path dir = testsupport::MakeTestDir("corrupt");
  const fs::path file = dir / "hive.db";
  const std::string garbage(8192, 'x');
  // 8192 bytes of one letter, which the backend must recognise as no hive; both reads and writes
  // below give kNotAHive.
  std::ofstream(file, std::ios::binary) << garbage;

  SqliteBackend hive(file, SqliteBackend::Scope::kMachine);
  RawValue value;
  EXPECT_EQ(hive.OpenKey("K", false), Status::kNotAHive);
  EXPECT_EQ(hive.QueryValue("", "v", value), Status::kNotAHive);
  EXPECT_EQ(hive.CreateKey("K"), Status::kNotAHive);
  EXPECT_EQ(hive.SetValue("", "v", kDword), Status::kNotAHive);
  EXPECT_EQ(ReadFile(file), garbage);

  // A hive file that is a symbolic link is not followed.
  const fs::path real = dir / "real.db";
  ASSERT_EQ(SqliteBackend(real, SqliteBackend::Scope::kMachine).SetValue("", "v", kDword), Status::kOk);
  const std::string before = ReadFile(real);
  fs::create_symlink(real, dir / "link.db");
  SqliteBackend linked(dir / "link.db", SqliteBackend::Scope::kMachine);
  // Reads as well as writes through the link are refused, and the target's bytes stay as they
  // were.
  EXPECT_EQ(linked.QueryValue("", "v", value), Status::kAccessDenied);
  EXPECT_EQ(linked.SetValue("", "w", kDword), Status::kAccessDenied);
  EXPECT_EQ(ReadFile(real), before);
}

// A change the full file system cannot take is told apart from other failures, so that the
// failure path can say why a key stayed; once there is room again the same change goes through.
TEST(SqliteBackendTest, AFullFileSystemRefusesChangesAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  const fs::path dir = testsupport::MakeTestDir("full-store");
  const testsupport::SmallFileSystem small(dir / "store");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.error();
  SqliteBackend hive(dir / "store" / "hive.db", SqliteBackend::Scope::kMachine);
  ASSERT_EQ(hive.CreateKey("Client\\Settings"), Status::kOk);
  ASSERT_EQ(hive.SetValue("Client", "v", kDword), Status::kOk);
  ASSERT_TRUE(small.Fill("filler"));

  // A delete also needs room, and it is reported as kDiskFull like the failed SetValue.
  EXPECT_EQ(hive.DeleteKey("Client\\Settings"), Status::kDiskFull);
  EXPECT_EQ(hive.SetValue("Client", "w", kDword), Status::kDiskFull);
  EXPECT_STREQ(StatusText(Status::kDiskFull), "no space left on the store's file system");
  RawValue value;
  EXPECT_EQ(hive.QueryValue("Client", "v", value), Status::kOk) << "reads go on";

  // Removing the filler frees room, and the same delete that was refused now succeeds.
  fs::remove(dir / "store" / "filler");
  EXPECT_EQ(hive.DeleteKey("Client\\Settings"), Status::kOk);
}

TEST(SqliteBackendTest, AUserHiveMayBelongToItsUserOnly) {
  // The installer runs as root for the desktop user 12345.
  ASSERT_EQ(::geteuid(), 0u) << "the test gives files to other users";
  // SUDO_UID names 12345 as the desktop user. A user hive owned by that user or by root is
  // accepted; a user hive owned by anyone else, or a machine hive owned by the desktop user, is
  // refused.
  const testsupport::ScopedVariable sudo_uid("SUDO_UID", "12345");
  struct Case {
    const char* name;
    SqliteBackend::Scope scope;
    uid_t owner;
    Status expected;
  };
  const Case cases[] = {
      {"user hive of the desktop user", SqliteBackend::Scope::kUser, 12345, Status::kOk},
      {"user hive of root", SqliteBackend::Scope::kUser, 0, Status::kOk},
      {"user hive of a third user", SqliteBackend::Scope::kUser, 23456, Status::kAccessDenied},
      {"machine hive of the desktop user", SqliteBackend::Scope::kMachine, 12345, Status::kAccessDenied},
  };
  const fs::path dir = testsupport::MakeTestDir("owners");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::to_string(index++) + ".db");
    ASSERT_EQ(SqliteBackend(file, SqliteBackend::Scope::kMachine).SetValue("", "v", kDword), Status::kOk);
    // The database and its -wal and -shm files all get the case's owner and group 0. The ASSERT
    // relies on both side files being present after the write above.
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chown((file.string() + suffix).c_str(), c.owner, 0), 0);
    const std::string before = ReadFile(file);

    SqliteBackend hive(file, c.scope);
    RawValue value;
    EXPECT_EQ(hive.QueryValue("", "v", value), c.expected);
    EXPECT_EQ(hive.SetValue("", "w", kDword), c.expected);
    // A refused hive must stay byte for byte as it was, for the read as well as the write.
    if (c.expected != Status::kOk) {
      EXPECT_EQ(ReadFile(file), before);
    }
  }
}

}  // namespace
}  // namespace platform::registry
