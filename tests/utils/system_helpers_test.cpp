/*
 * Exercises the Linux-side helpers that stand in for system services. These cover writing an
 * embedded resource to disk, creating directories, mapping special-folder ids to platform
 * locations and finding processes by executable name. They also cover sampling a process's CPU
 * share from a fake /proc with an injected clock, deriving country and locale names from
 * environment variables, generating GUID strings and checking elevation. Most tests work in a
 * fresh folder from MakeTestDir, and paths reach the wide-string API through Wide.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/fs/locations.h"
#include "tests/support/sandbox.h"
#include "utils/cpu_usage.h"
#include "utils/elevation.h"
#include "utils/folders.h"
#include "utils/guid.h"
#include "utils/locale.h"
#include "utils/processes.h"
#include "utils/resource_file.h"
#include "utils/text.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// Goes through the UTF-8 form of the path because the helpers under test take wide strings.
std::wstring Wide(const fs::path& path) { return utils::Utf8ToWide(path.string()); }

// This test program embeds tests/utils/data/resource.bin as resource 103 of type "CUSTOM".
TEST(WriteResourceToFile, WritesTheEmbeddedBytes) {
  const fs::path dir = testsupport::MakeTestDir("resource");
  const fs::path target = dir / "new" / "folder" / "7z.so";
  // The missing folders on the way to the target are created by the call, and 0 is the success
  // code.
  ASSERT_EQ(utils::WriteResourceToFile(103, Wide(target), L"CUSTOM"), 0u);
  EXPECT_EQ(ReadFile(target), ReadFile(ZV_TEST_RESOURCE_FILE));

  // An existing file is replaced by a new one: whoever still has the old one open (a process
  // that mapped the library) keeps reading its old bytes.
  std::ofstream(target) << std::string(4096, 'x');
  // Opened before the rewrite: if the helper overwrote the same file in place instead of replacing
  // it, this stream would read the new bytes and the check below would fail.
  std::ifstream old_file(target, std::ios::binary);
  ASSERT_EQ(utils::WriteResourceToFile(103, Wide(target), L"CUSTOM"), 0u);
  EXPECT_EQ(ReadFile(target), ReadFile(ZV_TEST_RESOURCE_FILE));
  std::ostringstream old_bytes;
  old_bytes << old_file.rdbuf();
  EXPECT_EQ(old_bytes.str(), std::string(4096, 'x'));
}

TEST(WriteResourceToFile, ReportsWhatItCouldNotWrite) {
  const fs::path dir = testsupport::MakeTestDir("resource-errors");
  struct Case {
    const char* what;
    int id;
    std::wstring path;
    std::wstring type;
    uint32_t expected;
  } cases[] = {
      {"missing resource", 104, Wide(dir / "a"), L"CUSTOM", ENOENT},
      {"wrong type", 103, Wide(dir / "b"), L"BINARY", ENOENT},
      {"no path", 103, L"", L"CUSTOM", EINVAL},
      {"no type", 103, Wide(dir / "c"), L"", EINVAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::WriteResourceToFile(c.id, c.path, c.type), c.expected) << c.what;
  }
  // Failures leave nothing behind: none of the four target names exists after the calls.
  EXPECT_TRUE(fs::is_empty(dir));

  // A link planted at the target path is replaced by the file, never followed.
  std::ofstream(dir / "victim") << "keep";
  // The link points at a file whose content must stay untouched.
  fs::create_symlink(dir / "victim", dir / "planted");
  EXPECT_EQ(utils::WriteResourceToFile(103, Wide(dir / "planted"), L"CUSTOM"), 0u);
  // symlink_status looks at the link itself, so a regular file here means the link was replaced,
  // not written through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "planted")));
  EXPECT_EQ(ReadFile(dir / "planted"), ReadFile(ZV_TEST_RESOURCE_FILE));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
}

TEST(EnsureDirectory, CreatesOnlyWhereNothingStands) {
  const fs::path dir = testsupport::MakeTestDir("ensure");
  std::ofstream(dir / "file") << "x";
  // Missing parents are created as well, so both a and a/b appear.
  EXPECT_TRUE(utils::EnsureDirectory(dir / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_TRUE(utils::EnsureDirectory(dir / "a"));
  // An existing path counts as success even when it is a regular file, and the file is left as it
  // is.
  EXPECT_TRUE(utils::EnsureDirectory(dir / "file"));
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
  // Nothing can be created below a regular file, which makes this the one false result.
  EXPECT_FALSE(utils::EnsureDirectory(dir / "file" / "below"));
}

TEST(SpecialFolders, MapToTheLinuxLocations) {
  EXPECT_EQ(utils::GetSpecialFolderPath(utils::CSIDL_APPDATA), Wide(platform::fs::AppDataDir()));
  EXPECT_EQ(utils::GetSpecialFolderPath(utils::CSIDL_PROGRAM_FILES), Wide(platform::fs::ProgramFilesDir()));
  EXPECT_EQ(utils::GetSpecialFolderPath(utils::CSIDL_COMMON_PROGRAMS), Wide(platform::fs::StartMenuDir(true)));
  EXPECT_FALSE(utils::GetSpecialFolderPath(0x0005));  // My Documents: no such folder here

  // The desktop folder is absent at first, so only the create flag in the next call can make it.
  EXPECT_FALSE(fs::exists(platform::fs::DesktopDir()));
  EXPECT_EQ(utils::GetSpecialFolderPath(utils::CSIDL_DESKTOP | utils::CSIDL_FLAG_CREATE),
            Wide(platform::fs::DesktopDir()));
  EXPECT_TRUE(fs::is_directory(platform::fs::DesktopDir()));
}

TEST(Processes, OwnExecutableAndFolder) {
  EXPECT_EQ(utils::GetExeFileName(), L"utils_system_helpers_test");
  // /proc/self/exe links to the running executable, so its parent folder is the module directory.
  EXPECT_EQ(utils::GetModuleDirectory(), Wide(fs::read_symlink("/proc/self/exe").parent_path()));
}

// The pid behind a process descriptor, from its fdinfo.
pid_t PidOf(int pidfd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test, and stoi skips the blanks after the colon.
    if (line.rfind("Pid:", 0) == 0) return std::stoi(line.substr(4));
  }
  // -1 when the descriptor has no Pid line, a value that never equals getpid.
  return -1;
}

TEST(Processes, FoundByExecutableNameIgnoringAsciiCase) {
  // Other instances of this test program may run at the same time: this one must be among them.
  std::vector<int> handles = utils::OpenProcessesByName(L"UTILS_System_Helpers_TEST");
  std::set<pid_t> pids;
  for (int fd : handles) {
    pids.insert(PidOf(fd));
    close(fd);
  }
  EXPECT_TRUE(pids.count(getpid()));
  EXPECT_NE(utils::FindProcessId(L"utils_system_helpers_test"), 0u);

  EXPECT_EQ(utils::FindProcessId(L"no-such-program.exe"), 0u);
  EXPECT_TRUE(utils::OpenProcessesByName(L"no-such-program.exe").empty());
  // A null name gives 0, the same as no match.
  EXPECT_EQ(utils::FindProcessId(nullptr), 0u);
}

// A fake /proc with machine and process times in clock ticks, and a clock the test moves.
class CpuUsageTest : public testing::Test {
 protected:
  // proc_ stands in for /proc, and 42 is the only process folder in it.
  void SetUp() override {
    proc_ = testsupport::MakeTestDir("proc");
    fs::create_directories(proc_ / "42");
  }

  void SetTimes(uint64_t machine_user, uint64_t machine_idle, uint64_t process_user, uint64_t process_system) {
    // The cpu line has ten fields with only user and idle set, so the machine total here is user
    // plus idle, for example 100 + 900 = 1000.
    std::ofstream(proc_ / "stat") << "cpu  " << machine_user << " 0 0 " << machine_idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    // The process name holds a blank and a ')', so the fields after it can be found only from the
    // last ')'. utime and stime are fields 14 and 15.
    std::ofstream(proc_ / "42" / "stat") << "42 (odd) name) S 1 42 42 0 -1 4194560 100 0 0 0 " << process_user << " "
                                         << process_system << " 0 0 20 0 1 0 100 1000 10\n";
  }

  fs::path proc_;
  // Milliseconds returned by the clock lambda that each ProcessCpuUsage is given.
  uint64_t now_ = 1000;
};

TEST_F(CpuUsageTest, NeedsTwoSamplesMoreThan250msApart) {
  utils::ProcessCpuUsage usage(42, proc_, [this] { return now_; });
  SetTimes(100, 900, 10, 0);
  // The first sample only records the starting times.
  EXPECT_EQ(usage.Sample(), -1);

  SetTimes(200, 1800, 30, 20);  // machine +1000 ticks, process +40 ticks
  now_ += 250;
  EXPECT_EQ(usage.Sample(), -1) << "a sample needs more than 250 ms";
  now_ += 1;
  // Process +40 of machine +1000 ticks is 4 percent, once 251 ms have passed since the first
  // sample.
  EXPECT_EQ(usage.Sample(), 4);

  // A process whose times can no longer be read keeps the last value.
  fs::remove_all(proc_ / "42");
  now_ += 1000;
  // The times can no longer be read, so the share from the previous sample comes back.
  EXPECT_EQ(usage.Sample(), 4);
}

TEST_F(CpuUsageTest, UnchangedMachineTimesKeepTheLastValue) {
  utils::ProcessCpuUsage usage(42, proc_, [this] { return now_; });
  SetTimes(100, 900, 10, 0);
  usage.Sample();
  now_ += 300;
  SetTimes(150, 1350, 20, 5);
  // Process +15 ticks (10 user, 5 system) against machine +500 ticks gives 3 percent.
  EXPECT_EQ(usage.Sample(), 3);  // 15 of 500 ticks
  now_ += 300;
  EXPECT_EQ(usage.Sample(), 3);  // no machine time passed: no new share
}

TEST(Locale, NamesFromTheUserLocale) {
  struct Case {
    const char* lc_all;
    const char* lang;
    std::wstring country, name;
  } cases[] = {
      {nullptr, "zh_CN.UTF-8", L"CN", L"zh-CN"},
      {"de_AT.UTF-8@euro", "zh_CN.UTF-8", L"AT", L"de-AT"},
      {nullptr, "C.UTF-8", L"DEFAULT_VALUE", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {nullptr, nullptr, L"DEFAULT_VALUE", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {nullptr, "eo", L"DEFAULT_VALUE", L"eo-DEFAULT_VALUE"},
  };
  // Each case sets or clears both variables, so no case inherits the previous environment. The
  // second case shows LC_ALL winning over LANG.
  for (const auto& c : cases) {
    c.lc_all ? setenv("LC_ALL", c.lc_all, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(utils::GetCountryCode(), c.country) << (c.lang ? c.lang : "(none)");
    EXPECT_EQ(utils::GetLocaleName(), c.name) << (c.lang ? c.lang : "(none)");
  }
}

TEST(Guid, ThirtySixUpperCaseCharactersWithHyphens) {
  // The fixed 4 and the leading 8, 9, A or B are the marks of a random version-4 GUID.
  const std::regex format("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = utils::NewGuidString();
    EXPECT_TRUE(std::regex_match(guid, format)) << guid;
    seen.insert(guid);
  }
  // A repeated GUID would shrink the set below 100.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Elevation, RootIsElevated) {
  // Elevation follows the effective user id.
  EXPECT_EQ(utils::IsProcessElevated(), geteuid() == 0);
  EXPECT_FALSE(utils::IsWindows7());
}

}  // namespace
