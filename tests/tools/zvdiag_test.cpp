#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct Result {
  int status;
  std::string output;
};

// Runs a program in `folder` with its standard output in a file; standard error is dropped.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                  const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  const fs::path output = folder / "stdout.txt";
  const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.working_dir = folder;
  options.environment = environment;
  options.stdout_fd = out_fd;
  options.stderr_fd = null_fd;
  const platform::process::StartResult started = platform::process::Start(program, args, options);
  ::close(out_fd);
  ::close(null_fd);
  EXPECT_EQ(started.error, 0) << program;
  return Result{started.child.valid() ? started.child.Wait() : -1, ReadFile(output)};
}

std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The archive named on the last line of the tool's output.
fs::path ArchiveOf(const Result& result) {
  EXPECT_TRUE(result.output.ends_with(".7z\n")) << result.output;
  if (!result.output.ends_with(".7z\n")) return {};
  const std::string last = result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1);
  return last.substr(0, last.size() - 1);
}

// A machine where no client was ever installed has neither 7-Zip library file: the tool packs
// with the library it embeds, and nothing of that is left.
TEST(ZvdiagTool, CollectsABundleWithoutAnInstall) {
  const fs::path dir = testsupport::MakeTestDir("zvdiag-fresh");
  const fs::path root = testsupport::MakeTestDir("fresh-root");
  const Result result = RunProgram(ZVDIAG_PATH, {"collect"}, dir, {{"ZERIVIVO_ROOT", root.string()}});
  ASSERT_EQ(result.status, 0);
  const fs::path archive = ArchiveOf(result);
  ASSERT_TRUE(archive.string().starts_with(root.string())) << archive;
  ASSERT_EQ(RunProgram("7z", {"x", "-y", "-bd", archive.string(), "-oout"}, dir).status, 0);
  EXPECT_TRUE(FolderNames(dir / "out").count("diagnosis.log"));
  // Beside the archive nothing; in the private temporary folder only the client's folders.
  EXPECT_EQ(FolderNames(archive.parent_path()), std::set<std::string>{archive.filename().string()});
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_NE(entry.path().filename().string().find("7z"), 0u) << entry.path();
  }
}

// The tool in the test's sandbox (its registry files and temporary folder), with the library the
// install stage leaves: the archive's path last on standard output.
TEST(ZvdiagTool, CollectsABundle) {
  const fs::path dir = testsupport::MakeTestDir("zvdiag");
  WriteFile(dir / "notes.txt", "notes\n");
  const fs::path temp = ClientPaths::GetTempDir(0);
  WriteFile(temp / "zerivivo_install.log", "the installer's log\n");

  fs::create_directories(temp / "install-resources");
  fs::copy_file(ZV_SEVENZIP_LIBRARY, temp / "install-resources" / "7za.dll");
  const Result with = RunProgram(ZVDIAG_PATH, {"collect", "notes.txt"}, dir);
  ASSERT_EQ(with.status, 0);
  const fs::path archive = ArchiveOf(with);
  EXPECT_TRUE(fs::equivalent(archive.parent_path(), temp)) << archive;
  EXPECT_TRUE(archive.filename().string().starts_with("ZerivivoDiagnosis-"));

  ASSERT_EQ(RunProgram("7z", {"x", "-y", "-bd", archive.string(), "-oout"}, dir).status, 0);
  const std::set<std::string> names = FolderNames(dir / "out");
  for (const char* name : {"diagnosis.log", "[temp-install]zerivivo_install.log", "notes.txt"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  EXPECT_EQ(ReadFile(dir / "out" / "notes.txt"), "notes\n");
  EXPECT_EQ(FolderNames(temp), (std::set<std::string>{"zerivivo_install.log", "install-resources", archive.filename().string()}));

  EXPECT_EQ(RunProgram(ZVDIAG_PATH, {}, dir).status, 2);
  EXPECT_EQ(RunProgram(ZVDIAG_PATH, {"upload"}, dir).status, 2);
}

}  // namespace
