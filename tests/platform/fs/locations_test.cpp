#include "platform/fs/locations.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/fs/settings.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"

namespace fs = std::filesystem;
using platform::fs::CurrentSettings; using platform::fs::ReadSettingsFromEnvironment; using platform::fs::Settings;
using platform::fs::kDefaultReportAddr; using platform::fs::DesktopUser; using platform::fs::GetDesktopUser;
using platform::fs::UnderRoot; using platform::fs::ProgramFilesDir; using platform::fs::AppDataDir;
using platform::fs::DesktopDir; using platform::fs::StartMenuDir; using platform::fs::MachineRegistryFile;
using platform::fs::UserRegistryFile; using platform::fs::PrivateTempDir; using platform::fs::CreateUserDirectories;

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
