/*
 * Runs the zv7z tool as a child process on archives built with the system 7z and checks its exit
 * status, its stderr text and where files land. RunProgram sends each child's stdout and stderr to
 * one file in the test folder and reads it back after Wait. The exit statuses tested are 0 for
 * success, 1 for a failed item or archive, and 2 for bad arguments.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct Result {
  int status;
  std::string errors;
};

// Both streams share one descriptor to a file truncated for each run; the parent closes its copy
// after Start, and status is -1 when no child started.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
  const fs::path errors = folder / "stderr.txt";
  const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::process::StartOptions options;
  options.working_dir = folder;
  options.stdout_fd = fd;
  options.stderr_fd = fd;
  const platform::process::StartResult started = platform::process::Start(program, args, options);
  ::close(fd);
  EXPECT_EQ(started.error, 0) << program;
  return Result{started.child.valid() ? started.child.Wait() : -1, ReadFile(errors)};
}

TEST(Zv7zTool, ExtractsAndNamesEachFailedItem) {
  const fs::path dir = testsupport::MakeTestDir("zv7z");
  fs::create_directories(dir / "source");
  WriteFile(dir / "source" / "safe.txt", "safe");
  WriteFile(dir / "source" / "evil", "evil");
  ASSERT_EQ(RunProgram("7z", {"a", "-bd", "-tzip", "good.zip", "source/safe.txt"}, dir).status, 0);
  ASSERT_EQ(RunProgram("7z", {"a", "-bd", "bad.7z", "source/safe.txt", "source/evil"}, dir).status, 0);
  // Renaming the entry inside the archive gives it a name that climbs out of the output folder,
  // which 7z itself accepts.
  ASSERT_EQ(RunProgram("7z", {"rn", "-bd", "bad.7z", "source/evil", "../evil"}, dir).status, 0);

  EXPECT_EQ(RunProgram(ZV7Z_PATH, {"x", "good.zip", "out-good", "--format", "zip"}, dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "out-good" / "source" / "safe.txt"), "safe");

  // Only the unsafe item is named and refused; the safe item still extracts, and nothing appears
  // beside the output folder.
  const Result bad = RunProgram(ZV7Z_PATH, {"x", "bad.7z", "out-bad"}, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.errors, "zv7z: not extracted: ../evil: unsafe name\n");
  EXPECT_EQ(ReadFile(dir / "out-bad" / "source" / "safe.txt"), "safe");
  EXPECT_FALSE(fs::exists(dir / "evil"));

  // A missing archive gives status 1 with the system's ENOENT text after the archive name.
  const Result missing = RunProgram(ZV7Z_PATH, {"x", "missing.7z", "out-missing"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find(std::string("missing.7z: ") + std::strerror(ENOENT)), std::string::npos) << missing.errors;

  // A missing output folder or an unsupported format counts as a usage error, status 2, distinct
  // from the 1 for failed items.
  EXPECT_EQ(RunProgram(ZV7Z_PATH, {"x", "good.zip"}, dir).status, 2);
  EXPECT_EQ(RunProgram(ZV7Z_PATH, {"x", "good.zip", "out", "--format", "rar"}, dir).status, 2);

  // Each run's copy of the library goes with the run.
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  ASSERT_TRUE(temp);
  EXPECT_TRUE(fs::is_empty(*temp));
}

}  // namespace
