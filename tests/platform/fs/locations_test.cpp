#include "platform/fs/locations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <thread>

#include "platform/fs/settings.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"

namespace fs = std::filesystem;
using platform::fs::CurrentSettings; using platform::fs::ReadSettingsFromEnvironment; using platform::fs::Settings;
using platform::fs::kDefaultReportAddr; using platform::fs::DesktopUser; using platform::fs::GetDesktopUser;
using platform::fs::UnderRoot; using platform::fs::ProgramFilesDir; using platform::fs::AppDataDir;
using platform::fs::DesktopDir; using platform::fs::StartMenuDir; using platform::fs::MachineRegistryFile;
using platform::fs::UserRegistryFile; using platform::fs::PrivateTempDir; using platform::fs::CreateUserDirectories;
using platform::fs::GiveToDesktopUser; using platform::fs::GiveSoleFileToDesktopUser;

namespace {

const fs::path& Root() { return testsupport::SandboxDir(); }
fs::path Home() { return getenv("HOME"); }

TEST(Settings, ReadFromTheEnvironment) {
  EXPECT_EQ(CurrentSettings().root, Root());
  testsupport::ScopedVariable base("ZERIVIVO_SERVICE_BASE", "https://127.0.0.1:8443");
  testsupport::ScopedVariable addr("ZERIVIVO_REPORT_ADDR", std::nullopt);
  testsupport::ScopedVariable ca("ZERIVIVO_CA_FILE", "");
  const Settings settings = ReadSettingsFromEnvironment();
  EXPECT_EQ(settings.service_base, "https://127.0.0.1:8443");
  EXPECT_EQ(settings.report_addr, kDefaultReportAddr);
  EXPECT_FALSE(settings.ca_file.has_value());
}

TEST(Locations, EverythingLiesBeneathTheRoot) {
  EXPECT_EQ(ProgramFilesDir(), Root() / "opt");
  EXPECT_EQ(MachineRegistryFile(), Root() / "var/lib/zerivivo/registry/HKLM.db");
  const fs::path home = Root() / Home().relative_path();
  EXPECT_EQ(UserRegistryFile(), home / ".local/share/zerivivo/registry/HKCU.db");
  EXPECT_EQ(AppDataDir(), home / ".local/share");
  EXPECT_EQ(StartMenuDir(false), home / ".local/share/applications");
  EXPECT_EQ(StartMenuDir(true), Root() / "usr/local/share/applications");
  EXPECT_EQ(DesktopDir(), home / "Desktop");
}

TEST(Locations, XdgDataHomeAndUserDirsAreHonoured) {
  testsupport::ScopedVariable xdg("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(AppDataDir(), Root() / "srv/data");

  const fs::path home = Root() / Home().relative_path();
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                  << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(DesktopDir(), home / "Schreibtisch");
}

TEST(Locations, DesktopUserUnderSudoIsTheInvokingUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScopedVariable sudo("SUDO_UID", "65534");  // nobody
  const DesktopUser user = GetDesktopUser();
  EXPECT_EQ(user.uid, 65534u);
  EXPECT_FALSE(user.is_current);
  // The invoking user's home comes from the password database, not from root's HOME.
  EXPECT_NE(user.home, Home());
  EXPECT_EQ(AppDataDir(), Root() / user.home.relative_path() / ".local/share");
}

TEST(Locations, UserFoldersAreGivenToTheDesktopUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScopedVariable sudo("SUDO_UID", "65534");
  const fs::path dir = UnderRoot(GetDesktopUser().home) / "a" / "b";
  ASSERT_TRUE(CreateUserDirectories(dir));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  ASSERT_EQ(stat(dir.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// What may be given to the desktop user by name: a folder, a file with no other name; never a
// link, a file with a second name (a hard link planted in the user's folder) or a FIFO (whose
// open must not block), and never what such a name leads to.
TEST(GiveToDesktopUser, OnlyAFolderOrAFileWithOneName) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScopedVariable sudo("SUDO_UID", "65534");
  const fs::path dir = testsupport::MakeTestDir("give");
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "root's";
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& victim);
    bool by_name;  // GiveToDesktopUser
    bool sole;     // GiveSoleFileToDesktopUser
  };
  const Case cases[] = {
      {"file with one name", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }, true, true},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, true, false},
      {"hard link to another file", [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }, false,
       false},
      {"symbolic link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }, false, false},
      {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, false, false},
      {"missing", [](const fs::path&, const fs::path&) {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool sole : {false, true}) {
      const fs::path at = dir / (std::string(sole ? "sole-" : "any-") + c.name);
      c.make(at, victim);
      const bool given = sole ? c.sole : c.by_name;
      EXPECT_EQ(sole ? GiveSoleFileToDesktopUser(at) : GiveToDesktopUser(at), given);
      if (given) {
        EXPECT_EQ(OwnerOf(at), 65534u);
      }
    }
  }
  EXPECT_EQ(OwnerOf(victim), 0u);
}

// The record locks this process holds on a file (SQLite's, on a database it has open) stay
// when the file is given: closing any descriptor of a file of the process would drop them.
TEST(GiveToDesktopUser, TheProcessesRecordLocksStay) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScopedVariable sudo("SUDO_UID", "65534");
  const fs::path file = testsupport::MakeTestDir("give-locked") / "state.db";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  // "<n>: POSIX  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"
  const auto locked = [&] {
    std::ifstream locks("/proc/locks");
    const std::string mine = " " + std::to_string(getpid()) + " ";
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
      if (line.find("POSIX") != std::string::npos && line.find(mine) != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(locked());
  EXPECT_TRUE(GiveSoleFileToDesktopUser(file));
  EXPECT_TRUE(GiveToDesktopUser(file));
  EXPECT_EQ(OwnerOf(file), 65534u);
  EXPECT_TRUE(locked());
  ::close(fd);
}

// Round after round, while a file with one name is being given, a second thread swaps a hard
// link to a file of root's in at its name, as the user could in a folder of the user's:
// whatever moment the swap comes, root's file stays root's.
TEST(GiveToDesktopUser, AHardLinkSwappedInIsNeverGiven) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScopedVariable sudo("SUDO_UID", "65534");
  const fs::path dir = testsupport::MakeTestDir("give-race");
  const fs::path victim = dir / "victim";
  const fs::path target = dir / "state.db";
  const fs::path planted = dir / "planted";
  std::ofstream(victim) << "root's";

  constexpr int kRounds = 5000;
  std::barrier round(2);
  std::thread swapper([&] {
    for (int i = 0; i < kRounds; ++i) {
      round.arrive_and_wait();  // a fresh file stands at the name
      ::link(victim.c_str(), planted.c_str());
      ::rename(planted.c_str(), target.c_str());
      round.arrive_and_wait();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    std::ofstream(target.string() + ".new").close();
    fs::rename(target.string() + ".new", target);
    round.arrive_and_wait();
    if (i % 2 == 0) {
      GiveSoleFileToDesktopUser(target);
    } else {
      GiveToDesktopUser(target);
    }
    round.arrive_and_wait();
  }
  swapper.join();
  EXPECT_EQ(OwnerOf(victim), 0u);
}

TEST(PrivateTemp, IsAPrivateFolderOfTheUser) {
  const std::optional<fs::path> dir = PrivateTempDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, Root() / "tmp" / ("zerivivo-" + std::to_string(geteuid())));
  struct stat st {};
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened-up permissions are taken back.
  chmod(dir->c_str(), 0777);
  ASSERT_TRUE(PrivateTempDir());
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateTemp, RefusesALinkOrAnotherUsersFolder) {
  testsupport::ScopedVariable tmpdir("TMPDIR", "/shared-tmp");
  const fs::path base = Root() / "shared-tmp";
  const fs::path dir = base / ("zerivivo-" + std::to_string(geteuid()));
  fs::create_directories(base / "elsewhere");

  fs::create_directory_symlink(base / "elsewhere", dir);
  EXPECT_FALSE(PrivateTempDir());
  fs::remove(dir);

  if (geteuid() == 0) {
    fs::create_directory(dir);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PrivateTempDir());
  }
}

}  // namespace
