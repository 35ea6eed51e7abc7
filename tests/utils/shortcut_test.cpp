/*
 * Tests utils::Shortcut, which writes a desktop entry for a target program into the desktop or
 * start menu folder. link_path goes in as a bare name ending in .lnk and comes back as the full
 * path of the written .desktop file. desktoptest::ReadDesktopFile parses that file back and splits
 * Exec into an argument list. The cases cover quoting of unusual characters, optional keys, the
 * only_if_present switch, and keeping the old file when a save fails.
 */
#include "utils/shortcut.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/locations.h"
#include "tests/platform/desktop/test_services.h"
#include "utils/command_line.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using utils::Shortcut;

// Pairs one create method with the folder it writes to, so the same cases run for both folders.
struct Creator {
  const char* label;
  // Pointer to a Shortcut member taking the only_if_present flag, called as (link.*create)(flag).
  bool (Shortcut::*create)(bool);
  fs::path (*folder)();
};

const Creator kCreators[] = {
    {"desktop", &Shortcut::CreateOnDesktop, [] { return platform::fs::DesktopDir(); }},
    {"start menu", &Shortcut::CreateInStartMenu, [] { return platform::fs::StartMenuDir(true); }},
};

// Every test uses the same file name, so a new link replaces any earlier one in the same folder.
Shortcut MakeShortcut(const std::wstring& target) {
  Shortcut link;
  link.target = target;
  link.link_path = L"Brisel Pavoli.lnk";
  return link;
}

// The program the link file at `path` starts; empty when there is none or it cannot be parsed.
std::string TargetOf(const fs::path& path) {
  const std::optional<desktoptest::DesktopFile> file = desktoptest::ReadDesktopFile(path);
  // Only the first Exec word, the program, is returned; its arguments are not compared.
  return file && !file->exec.empty() ? file->exec.front() : "";
}

TEST(Shortcut, WritesTargetArgumentsDescriptionAndIcon) {
  // The percent signs, quotes, dollar sign, spaces and backslashes must survive Exec quoting so
  // that the parsed argument list matches exactly.
  const std::string target = "/opt/Corvane Zerivivo/100% \"fast\"/$dir/DirizavuRerivare.exe";
  const std::string protocol = "zerivivo://open?a=100%25&b=\"q\" c\\d";
  Shortcut link = MakeShortcut(utils::Utf8ToWide(target));
  link.arguments = utils::BuildCommandLine({{"from", "2"}, {"pseudo-protocol", protocol}});
  link.description = L"Start \"Pavoli\" 100%";
  link.icon = L"/opt/a b/%i.png";
  ASSERT_TRUE(link.CreateOnDesktop(false));

  const fs::path path = platform::fs::DesktopDir() / "Brisel Pavoli.desktop";
  // link_path is rewritten to the full path of the file, with the .lnk ending replaced by
  // .desktop.
  EXPECT_EQ(link.link_path, utils::Utf8ToWide(path.string()));
  const std::optional<desktoptest::DesktopFile> file = desktoptest::ReadDesktopFile(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, "Brisel Pavoli");
  EXPECT_EQ(file->exec, (std::vector<std::string>{target, "--from", "2", "--pseudo-protocol", protocol}));
  EXPECT_EQ(file->comment, "Start \"Pavoli\" 100%");
  EXPECT_EQ(file->icon, "/opt/a b/%i.png");
}

TEST(Shortcut, EmptyArgumentsAndIconGiveTheProgramAloneAndTheDefaultIcon) {
  Shortcut link = MakeShortcut(L"/opt/launcher");
  ASSERT_TRUE(link.CreateInStartMenu(false));
  const std::optional<desktoptest::DesktopFile> file = desktoptest::ReadDesktopFile(utils::WideToUtf8(link.link_path));
  ASSERT_TRUE(file.has_value());
  // When description and icon are empty, no Comment or Icon key is written.
  EXPECT_EQ(file->exec, std::vector<std::string>{"/opt/launcher"});
  EXPECT_EQ(file->comment, std::nullopt);
  EXPECT_EQ(file->icon, std::nullopt);
}

TEST(Shortcut, OnlyIfPresentCreatesNothingNewButAlwaysRenewsAnExistingLink) {
  struct Case {
    bool only_if_present;
    bool existing;
    bool link_after;  // a link to the new target exists afterwards
  } const cases[] = {
      {true, false, false},
      {true, true, true},
      {false, false, true},
      {false, true, true},
  };
  for (const Creator& creator : kCreators) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << creator.label << ", only_if_present " << c.only_if_present << ", existing "
                                      << c.existing);
      const fs::path path = creator.folder() / "Brisel Pavoli.desktop";
      fs::create_directories(path.parent_path());
      // Each row starts without a file and then writes a minimal old entry when the row needs one.
      fs::remove(path);
      if (c.existing) std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=old\nExec=/opt/old\n";

      Shortcut link = MakeShortcut(L"/opt/new");
      // The call returns true even when only_if_present skips creation because no link exists.
      EXPECT_TRUE((link.*creator.create)(c.only_if_present));
      EXPECT_EQ(TargetOf(path), c.link_after ? "/opt/new" : "");
      EXPECT_EQ(fs::exists(path), c.link_after);
    }
  }
}

// Lets files of this process grow to `bytes` at most; writes beyond fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // SIGXFSZ is ignored so that writing past the limit returns EFBIG instead of ending the test
    // process. Only the soft limit changes; the hard limit is kept.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Both changes are undone when the object leaves scope.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST(Shortcut, AFailedSaveKeepsTheOldLink) {
  for (const bool failed_write : {false, true}) {
    SCOPED_TRACE(failed_write ? "the write fails" : "the arguments are not a command line");
    Shortcut old_link = MakeShortcut(L"/opt/old");
    ASSERT_TRUE(old_link.CreateOnDesktop(false));
    const fs::path folder = fs::path(utils::WideToUtf8(old_link.link_path)).parent_path();

    Shortcut link = MakeShortcut(L"/opt/new");
    if (failed_write) {
      // Sixteen bytes cannot hold the new entry, so the write fails partway. The limit ends with
      // this block, before the checks below.
      FileSizeLimit limit(16);
      EXPECT_FALSE(link.CreateOnDesktop(false));
    } else {
      link.arguments = L"\"unclosed";
      EXPECT_FALSE(link.CreateOnDesktop(false));
    }
    EXPECT_EQ(TargetOf(folder / "Brisel Pavoli.desktop"), "/opt/old");
    // The folder still holds only one entry, so the failed save left no partial or extra file
    // beside the old link.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

}  // namespace
