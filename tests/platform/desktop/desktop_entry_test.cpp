/*
 * Checks the desktop entry writer end to end. Each case is written with WriteDesktopEntry and read
 * back through desktoptest::ReadDesktopFile, which parses the file with GLib and splits Exec the
 * way a launcher would. The result is then compared field by field with what went in. Further
 * tests cover a write into a folder that does not exist and the mapping from link names to
 * .desktop file names. When run as root with SUDO_UID set, a last test checks which user ends up
 * owning each written file.
 */
#include "platform/desktop/desktop_entry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/locations.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::desktop::DesktopEntry;

struct EntryCase {
  const char* label;
  DesktopEntry entry;
};

// The texts carry blanks, quotes, percent signs, shell characters, backslashes, line feeds and
// non-ASCII text, so any escaping the writer does must round-trip exactly; an empty comment or
// icon must come back absent, not as an empty key.
TEST(DesktopEntry, ReadsBackAsWrittenWhateverTheTextsHold) {
  const EntryCase cases[] = {
      {"plain", {"Pavoli", {"/opt/Corvane/launcher"}, "", ""}},
      {"blanks", {"Brisel Pavoli", {"/opt/Corvane Zerivivo/my launcher", "--from", "1002"}, "Start it", "/opt/a b/i.png"}},
      {"quotes and percent",
       {"100% \"Pavoli\"",
        {"/opt/100% \"q\" 'single'/launcher", "--pseudo-protocol", "zerivivo://open?x=%20y&z=%%", "%f"},
        "Opens 50% \"faster\"",
        ""}},
      {"shell characters", {"x", {"/opt/$HOME/`id`/back\\slash\\\\/l", "a;b|c&d>e<f~g*h?i#j(k)l"}, "", ""}},
      {"empty and blank arguments", {"x", {"/opt/l", "", " ", "  lead", "tab\there"}, "", ""}},
      {"escapes in values", {"  lead\\ing", {"/opt/l", "line\nfeed"}, "two\nlines\\", "\\icon"}},
      {"non-ASCII", {"安装器", {"/opt/软件/启动器", "参数 一"}, "说明", ""}},
  };
  const fs::path dir = testsupport::MakeTestDir("entries");
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases share one path, so each write replaces the file from the case before.
    const fs::path path = dir / "link.desktop";
    ASSERT_TRUE(platform::desktop::WriteDesktopEntry(path, c.entry));
    const std::optional<desktoptest::DesktopFile> file = desktoptest::ReadDesktopFile(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->type, "Application");
    EXPECT_EQ(file->name, c.entry.name);
    EXPECT_EQ(file->exec, c.entry.exec);
    // ReadDesktopFile reports a missing key as nullopt, so an empty comment is expected to be left
    // out of the file entirely rather than written as an empty value.
    EXPECT_EQ(file->comment, c.entry.comment.empty() ? std::nullopt : std::optional(c.entry.comment));
    EXPECT_EQ(file->icon, c.entry.icon.empty() ? std::nullopt : std::optional(c.entry.icon));
    // 0755 means the entry must be executable by everyone as well as readable, and writable only
    // by its owner.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755));
  }
  // Nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(DesktopEntry, FailsInAMissingFolderAndCreatesNothing) {
  const fs::path dir = testsupport::MakeTestDir("missing");
  // The folder "gone" is never made, so the write has to fail without creating it or leaving any
  // other file in dir.
  EXPECT_FALSE(platform::desktop::WriteDesktopEntry(dir / "gone" / "x.desktop", {"x", {"/opt/x"}, "", ""}));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(DesktopEntry, FileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"BriselPavoli.lnk", "BriselPavoli.desktop"}, {"Brisel Pavoli.LNK", "Brisel Pavoli.desktop"},
      {"a.desktop", "a.desktop"},                   {"name", "name.desktop"},
      {"x.lnk.txt", "x.lnk.txt.desktop"},
  };
  // A trailing ".lnk" in any letter case is replaced; other names get ".desktop" appended, and a
  // name already ending in ".desktop" is kept as it is.
  for (const auto& [link, file] : cases) EXPECT_EQ(platform::desktop::DesktopFileName(link), file) << link;
}

// As root on behalf of another user (SUDO_UID), entries in that user's home become the user's;
// those in the all-users folders stay root's.
TEST(DesktopEntry, EntriesInTheHomeBelongToTheDesktopUser) {
  // Handing a file to another user needs root, so the test is skipped otherwise.
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  // SUDO_UID names nobody as the desktop user; Restore unsets it on every exit, including an early
  // return from a failed assertion.
  setenv("SUDO_UID", std::to_string(nobody->pw_uid).c_str(), 1);
  struct Restore {
    ~Restore() { unsetenv("SUDO_UID"); }
  } restore;

  // DesktopDir is in the desktop user's home, while StartMenuDir(true) is the all-users folder, so
  // the two writes should end with different owners.
  const fs::path desktop = platform::fs::DesktopDir();
  const fs::path all_users = platform::fs::StartMenuDir(true);
  ASSERT_TRUE(platform::fs::CreateUserDirectories(desktop));
  ASSERT_TRUE(platform::fs::CreateUserDirectories(all_users));
  const DesktopEntry entry{"x", {"/opt/x"}, "", ""};
  EXPECT_TRUE(platform::desktop::WriteDesktopEntry(desktop / "x.desktop", entry));
  EXPECT_TRUE(platform::desktop::WriteDesktopEntry(all_users / "x.desktop", entry));

  struct stat st {};
  // lstat reports the entry itself, not the target of a link.
  ASSERT_EQ(::lstat((desktop / "x.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  ASSERT_EQ(::lstat((all_users / "x.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
