// zvstamp on configurations it must refuse and on writes that fail part-way: the executable
// stays byte for byte as it was, and no stray file is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tools/zvstamp/stamp.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A valid configuration, used for the part-way write failure and for the successful stamp, whose
// appendix is compared with BuildAppendix.
const std::string kConfiguration = R"({"channel_id":2345,"app_id":"com.example.game"})";

struct ToolRun {
  // Stays -1 when no child was started.
  int exit_code = -1;
  std::string err;
};

// Runs `program` with `args`, its standard error going to a file of `dir`.
ToolRun RunTool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
  // The error file sits beside the folder, not in it, e.g. ".../zvstamp3" gives
  // ".../zvstamp3.err", so Entries never sees it.
  const fs::path err_path = dir.parent_path() / (dir.filename().string() + ".err");
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(err, 0);
  platform::process::StartOptions options;
  options.stderr_fd = err;
  const platform::process::StartResult started = platform::process::Start(program, args, options);
  ::close(err);
  EXPECT_EQ(started.error, 0);
  ToolRun run;
  if (started.child.valid()) run.exit_code = started.child.Wait();
  run.err = ReadFile(err_path);
  return run;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted names of the folder's direct entries, so listings taken before and after a run compare
  // regardless of iteration order.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  std::string name;
  // Makes the configuration at the path given; empty: none.
  std::function<void(const fs::path&)> make;
  std::string message;
  // Limit of the file size in bytes beyond the executable's; 0: none.
  int64_t size_limit = 0;
};

TEST(ZvstampTest, RefusalsAndFailedWritesLeaveTheExecutableAsItWas) {
  const auto text = [](std::string bytes) { return [bytes](const fs::path& path) { WriteFile(path, bytes); }; };
  const Case cases[] = {
      {"folder", [](const fs::path& path) { fs::create_directory(path); }, "is not a regular file"},
      {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "is not a regular file"},
      {"missing", nullptr, "cannot read"},
      {"too large, not read", [](const fs::path& path) {
         WriteFile(path, "");
         fs::resize_file(path, int64_t{8} << 30);  // sparse: reading it would take 8 GiB
       },
       "is larger than 1048576 bytes"},
      {"invalid JSON", text(R"({"channel_id":)"), "is not a JSON object: "},
      {"JSON array", text(R"([{"channel_id":1}])"), "is not a JSON object"},
      {"not UTF-8", text("{\"app_id\":\"a\xFF" "b\"}"), "is not UTF-8 text"},
      {"write failing part-way", text(kConfiguration), "cannot write ", 20},
  };
  // 65539 bytes of 0x7f that each case must find unchanged after the run.
  const std::string program(64 * 1024 + 3, '\x7f');
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = testsupport::MakeTestDir("zvstamp" + std::to_string(index++));
    const fs::path installer = WriteFile(dir / "Setup.exe", program);
    fs::permissions(installer, fs::perms(0755));
    const fs::path config = dir / "config.json";
    if (c.make) c.make(config);
    // Taken after the configuration is made, so only files the tool creates or removes show as a
    // difference.
    const std::vector<std::string> before = Entries(dir);

    std::vector<std::string> args = {installer.string(), config.string()};
    std::string tool = ZV_ZVSTAMP_PATH;
    if (c.size_limit > 0) {
      // prlimit runs the tool with a file size limit just above the executable, e.g. 65539 + 20 =
      // 65559 bytes, so the stamped write fails part-way; "--" ends prlimit's options before the
      // tool path.
      args.insert(args.begin(), {"--fsize=" + std::to_string(program.size() + c.size_limit), "--", tool});
      tool = "/usr/bin/prlimit";
    }
    const ToolRun run = RunTool(dir, tool, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Compared with == so a failure doesn't print two 64 KiB strings.
    EXPECT_TRUE(ReadFile(installer) == program);
    EXPECT_EQ(Entries(dir), before);
  }
}

TEST(ZvstampTest, TheStampedExecutableKeepsItsModeAndItsLinks) {
  const fs::path dir = testsupport::MakeTestDir("zvstamp_kept");
  const std::string program = "\x7f" "ELF program bytes";
  const fs::path installer = WriteFile(dir / "Setup.exe", program);
  fs::permissions(installer, fs::perms(0750));
  fs::create_symlink("Setup.exe", dir / "Link.exe");
  const fs::path config = WriteFile(dir / "config.json", kConfiguration);

  // The symlink is passed, not the file: the stamp must land in its target, keep mode 0750, leave
  // the link a link, and add no file.
  const ToolRun run = RunTool(dir, ZV_ZVSTAMP_PATH, {(dir / "Link.exe").string(), config.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(installer), program + zvstamp::BuildAppendix(kConfiguration));
  EXPECT_EQ(fs::status(installer).permissions(), fs::perms(0750));
  EXPECT_TRUE(fs::is_symlink(dir / "Link.exe"));
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"Link.exe", "Setup.exe", "config.json"}));
}

}  // namespace
