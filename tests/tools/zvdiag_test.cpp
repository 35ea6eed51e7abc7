#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "utils/client_paths.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;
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

// The last line of `output`, without its line feed.
std::string LastLine(const std::string& output) {
  if (output.empty()) return {};
  const size_t start = output.rfind('\n', output.size() - 2);
  const std::string line = output.substr(start == std::string::npos ? 0 : start + 1);
  return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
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
  return LastLine(result.output);
}

// Where the client left no 7-Zip library file that loads - none on a machine where no client was
// ever installed, one that is no library where an install stage was cut off on a full disk - the
// tool packs with the library it embeds, loaded from memory: nothing of it is left, and the
// tool's log names the file it passed over. Each case in a fresh root.
TEST(ZvdiagTool, WithoutALoadableLibraryFileTheEmbeddedOnePacks) {
  struct Case {
    const char* label;
    std::optional<std::string> library;  // the bytes of install-resources/7za.dll, if any
  };
  const std::string real = ReadFile(ZV_SEVENZIP_LIBRARY);
  const Case cases[] = {
      {"no install", std::nullopt},
      {"garbage bytes", std::string(64 * 1024, '\xA5')},
      {"a library cut off", real.substr(0, real.size() / 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = testsupport::MakeTestDir("zvdiag-fresh");
    const fs::path root = testsupport::MakeTestDir("fresh-root");
    // The client's temporary folder lies in the fresh root as this process's lies in its sandbox.
    const fs::path temp = root / ClientPaths::GetTempDir(0).lexically_relative(testsupport::SandboxDir());
    const fs::path library = temp / "install-resources" / "7za.dll";
    if (c.library) {
      fs::create_directories(library.parent_path());
      WriteFile(library, *c.library);
    }

    const Result result = RunProgram(ZVDIAG_PATH, {"collect"}, dir, {{"ZERIVIVO_ROOT", root.string()}});
    ASSERT_EQ(result.status, 0);
    const fs::path archive = ArchiveOf(result);
    ASSERT_TRUE(fs::equivalent(archive.parent_path(), temp)) << archive;
    ASSERT_EQ(RunProgram("7z", {"t", archive.string()}, dir).status, 0);
    ASSERT_EQ(RunProgram("7z", {"x", "-y", "-bd", archive.string(), "-oout"}, dir).status, 0);
    EXPECT_TRUE(FolderNames(dir / "out").count("diagnosis.log"));
    // Beside the archive only the tool's log (and the file passed over); no folder the library
    // was written to anywhere.
    std::set<std::string> beside = {archive.filename().string(), "zvdiag.log"};
    if (c.library) beside.insert("install-resources");
    EXPECT_EQ(FolderNames(temp), beside);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("7z-")) << entry.path() << " is left";
    }
    const std::string log = ReadFile(temp / "zvdiag.log");
    EXPECT_EQ(log.find("7-Zip library file " + library.string() + " not used: ") != std::string::npos,
              c.library.has_value())
        << log;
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
  EXPECT_EQ(FolderNames(temp),
            (std::set<std::string>{"zerivivo_install.log", "install-resources", "zvdiag.log", archive.filename().string()}));

  EXPECT_EQ(RunProgram(ZVDIAG_PATH, {}, dir).status, 2);
  EXPECT_EQ(RunProgram(ZVDIAG_PATH, {"upload", "notes.txt"}, dir).status, 2);
  EXPECT_EQ(RunProgram(ZVDIAG_PATH, {"send"}, dir).status, 2);
}

// The tool against a loopback gateway (ZERIVIVO_SERVICE_BASE, the test CA): the remote path
// last on standard output, the archive sent and deleted, on a machine where no install ever ran
// (a fresh root: no 7-Zip library file, the tool packs with its own) as with the library the
// install stage leaves; a failed upload exits with 1 and deletes the archive all the same.
TEST(ZvdiagTool, UploadsABundle) {
  testsupport::SharedTestCaFile();  // the tool inherits ZERIVIVO_CA_FILE
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/upload/callback_log", Route{.body = ""});
  const testsupport::ScopedVariable base("ZERIVIVO_SERVICE_BASE", server.Url(""));
  const fs::path dir = testsupport::MakeTestDir("zvdiag-upload");
  const fs::path temp = ClientPaths::GetTempDir(0);
  for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
  const std::regex remote_path(R"(zerivivo/diagnosis/\d{4}/\d{2}/\d{2}/[0-9a-f]{32}/\d+\.7z)");
  // Each upload: its remote path on the last line, one request with the 7z archive under it.
  const auto expect_sent = [&](const Result& result) {
    const std::string sent = LastLine(result.output);
    EXPECT_TRUE(std::regex_match(sent, remote_path)) << result.output;
    const testsupport::RecordedRequest request = server.Recorded().back();
    EXPECT_EQ(request.target, "/upload/callback_log?remote_path=" + sent);
    ASSERT_EQ(request.parts.size(), 3u);
    EXPECT_TRUE(request.parts[2].bytes.starts_with("7z\xbc\xaf\x27\x1c")) << "a 7z archive";
  };

  const fs::path root = testsupport::MakeTestDir("fresh-upload-root");
  const Result fresh = RunProgram(ZVDIAG_PATH, {"upload"}, dir, {{"ZERIVIVO_ROOT", root.string()}});
  EXPECT_EQ(fresh.status, 0) << fresh.output;
  ASSERT_EQ(server.Requests(), 1);
  expect_sent(fresh);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("7z-")) << entry.path() << " is left";
    EXPECT_FALSE(entry.path().filename().string().starts_with("ZerivivoDiagnosis")) << entry.path() << " is left";
  }

  fs::create_directories(temp / "install-resources");
  fs::copy_file(ZV_SEVENZIP_LIBRARY, temp / "install-resources" / "7za.dll");
  const Result with = RunProgram(ZVDIAG_PATH, {"upload"}, dir);
  EXPECT_EQ(with.status, 0);
  ASSERT_EQ(server.Requests(), 2);
  expect_sent(with);
  EXPECT_EQ(FolderNames(temp), (std::set<std::string>{"install-resources", "zvdiag.log"}));

  server.SetRoute("/upload/callback_log", Route{.body = "", .status = 500});
  const Result failed = RunProgram(ZVDIAG_PATH, {"upload"}, dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(server.Requests(), 3);
  EXPECT_NE(LastLine(failed.output), LastLine(with.output));
  EXPECT_EQ(FolderNames(temp), (std::set<std::string>{"install-resources", "zvdiag.log"}));
}

}  // namespace
