// The whole installer under faults: the real zerivivo-installer, silent, against zvservices, in a
// fresh ZERIVIVO_ROOT per case. Every run ends with an exit code and a log line, never by a
// signal (the run killed on purpose aside). Each run's exit code and wall time are printed and
// kept as test properties.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/registry/sqlite_backend.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"
#include "tests/support/zvservices_process.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::minutes(3);  // generous: only a hang reaches it
constexpr int kDownloadFailed = 2;
constexpr int kStoppedByUser = 102;
constexpr char kClientVersion[] = "5.2.0.1";  // what zvservices lists
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerivivo";
constexpr size_t kSliceBytes = 10 * 1024 * 1024;  // the downloader's slices of a file over 15 MiB
constexpr size_t kIndexMagicBytes = 29;

bool Holds(const fs::path& file, const std::string& text) {
  return testsupport::ReadFile(file).find(text) != std::string::npos;
}

std::vector<json> JsonLines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// The downloader's index of a partial file: its slices; empty while there is none to read.
std::vector<json> IndexSlices(const fs::path& index_file) {
  const std::string text = testsupport::ReadFile(index_file);
  if (text.size() <= kIndexMagicBytes) return {};
  const json index = json::parse(text.substr(kIndexMagicBytes), nullptr, false);
  if (index.is_discarded() || !index.contains("slices")) return {};
  return index["slices"].get<std::vector<json>>();
}

using ByteRange = std::pair<uint64_t, uint64_t>;  // first and last byte

// The byte ranges the GETs of `path` asked for, ordered by their first byte; a GET without a
// Range header, or with an open end, asks for the rest of the file of `size` bytes.
std::vector<ByteRange> RequestedRanges(const std::vector<json>& requests, const std::string& path, uint64_t size) {
  std::vector<ByteRange> ranges;
  for (const json& request : requests) {
    if (request["method"] != "GET" || request["path"] != path) continue;
    const std::string range = request["headers"].value("range", "bytes=0-");
    const size_t dash = range.find('-');
    const uint64_t first = std::stoull(range.substr(std::strlen("bytes="), dash));
    const uint64_t last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : size - 1;
    ranges.emplace_back(first, last);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// True when `ranges` (ordered) ask for every byte of a file of `size` bytes exactly once.
bool EachByteOnce(const std::vector<ByteRange>& ranges, uint64_t size) {
  uint64_t next = 0;
  for (const auto& [first, last] : ranges) {
    if (first != next || last < first) return false;
    next = last + 1;
  }
  return next == size;
}

std::string Describe(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const auto& [first, last] : ranges) text += " " + std::to_string(first) + "-" + std::to_string(last);
  return text;
}

bool FirstSliceComplete(const fs::path& index_file) {
  const std::vector<json> slices = IndexSlices(index_file);
  return !slices.empty() && slices[0]["begin"] == 0 && slices[0]["capacity"] == kSliceBytes;
}

class InstallerUnderFaults : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("faults");
    root_ = dir_ / "root";
    fs::create_directories(root_);
    // This process reads the machine hive of the case's root, as the installer leaves it.
    reg::SetHiveForTesting(reg::Root::kLocalMachine,
                           std::make_shared<reg::SqliteBackend>(root_ / "var/lib/zerivivo/registry/HKLM.db",
                                                                reg::SqliteBackend::Scope::kMachine));
    ClientPaths::Instance().Init(L"Zerivivo");
  }
  void TearDown() override {
    services_.reset();
    reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr);
  }

  void StartServices(std::vector<std::string> args) {
    args.insert(args.end(), {"--zvdemo", ZVDEMO_PATH});
    services_ = std::make_unique<testsupport::ZvServicesProcess>(dir_ / "services", args);
  }

  // Starts the installer silently in the case's root; its output goes to <name>.out.
  platform::process::Child Start(const std::string& name, const std::vector<std::string>& more,
                                 platform::process::StartOptions options = {}) {
    for (const auto& [variable, value] : services_->env()) options.environment.emplace_back(variable, value);
    options.environment.emplace_back("ZERIVIVO_ROOT", root_.string());
    const int fd = ::open(Output(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    std::vector<std::string> args = {"--mode", "2", "--pullup-type", "0"};
    args.insert(args.end(), more.begin(), more.end());
    started_[name] = Clock::now();
    const platform::process::StartResult started = platform::process::Start(ZV_INSTALLER, args, options);
    ::close(fd);
    EXPECT_TRUE(started.child.valid()) << std::strerror(started.error);
    return started.child;
  }

  // Waits for the run's end; its exit code (128 + the signal for a run ended by one).
  int Finish(const std::string& name, const platform::process::Child& child) {
    const std::optional<int> status = child.WaitFor(kBound);
    EXPECT_TRUE(status.has_value()) << name << " has not ended";
    const int code = status.value_or(-1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_[name]).count();
    RecordProperty(name + "_exit_code", code);
    RecordProperty(name + "_wall_ms", static_cast<int>(ms));
    std::printf("[ fault    ] %s: exit code %d after %.1f s\n", name.c_str(), code, static_cast<double>(ms) / 1000);
    return code;
  }

  fs::path Output(const std::string& name) const { return dir_ / (name + ".out"); }
  fs::path LogFile() const {
    return root_ / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) / "Corvane/Zerivivo/zerivivo_install.log";
  }
  std::string LogText() const { return testsupport::ReadFile(LogFile()); }

  static std::string MachineValue(const std::string& key, const std::string& name) {
    return utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, utils::Utf8ToWide(key), utils::Utf8ToWide(name),
                                                  L"<none>"));
  }
  static std::string ClientValue(const std::string& name) {
    return MachineValue(utils::WideToUtf8(ClientPaths::Instance().client_key()), name);
  }

  fs::path dir_;
  fs::path root_;
  std::unique_ptr<testsupport::ZvServicesProcess> services_;
  std::map<std::string, Clock::time_point> started_;
};

TEST_F(InstallerUnderFaults, AComponentNameLongerThanNameMaxFailsTheDownloadAndCleansTheClientKey) {
  StartServices({"--product-name", std::string(300, 'z')});
  EXPECT_EQ(Finish("long-name", Start("long-name", {})), kDownloadFailed);

  const std::string log = LogText();
  EXPECT_NE(log.find("errorcode " + std::to_string(ENAMETOOLONG) + " (" + std::strerror(ENAMETOOLONG) + ")\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[BadExit]: download fail"), std::string::npos);
  EXPECT_NE(log.find(" log end\n"), std::string::npos) << "shut-down ran";
  // Start-up stamped the client key; the failure deleted it again.
  EXPECT_EQ(ClientValue("InstallSource"), "<none>");
  EXPECT_FALSE(utils::RegReadQword(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"ChannelId"));
}

TEST_F(InstallerUnderFaults, ADownloadFolderOnAFullFileSystemFailsTheDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  const fs::path downloads = dir_ / "small";
  const testsupport::SmallFileSystem small(downloads);
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.error();
  StartServices({});
  EXPECT_EQ(Finish("full-disk", Start("full-disk", {"--download-directory", downloads.string()})), kDownloadFailed);

  const std::string log = LogText();
  // Each stack's 28 in its own words: the segmented downloader's result, the system's errno.
  EXPECT_NE(log.find("curl download error, code: 28 (SLICE_DOWNLOAD_FAILED: "), std::string::npos) << log;
  EXPECT_NE(log.find("errorcode " + std::to_string(ENOSPC) + " (" + std::strerror(ENOSPC) + ")\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[BadExit]: download fail"), std::string::npos);
  EXPECT_EQ(ClientValue("InstallSource"), "<none>");
}

TEST_F(InstallerUnderFaults, KilledWhileASetupProgramRunsTheNextRunInstallsEverything) {
  StartServices({});
  const std::vector<std::string> all_components = {"--engine-type", "1"};
  // The product's setup, its work done, holds on to the installer's standard input.
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  platform::process::StartOptions options;
  options.environment = {{"ZVDEMO_SETUP_HOLD", "zerivivo"}};
  options.stdin_fd = hold[0];
  const platform::process::Child killed = Start("killed", all_components, options);
  ::close(hold[0]);
  ASSERT_TRUE(testsupport::Eventually([&] { return Holds(Output("killed"), "zvdemo: zerivivo setup holds"); }));
  // The product looks installed now: its version and programs are there.
  ASSERT_EQ(MachineValue(utils::WideToUtf8(ClientPaths::Instance().GetRegistryKey(1)), "Version"), kClientVersion);
  EXPECT_TRUE(ClientPaths::Instance().InProgressMarkStands());
  ASSERT_TRUE(killed.Signal(SIGKILL));
  EXPECT_EQ(Finish("killed", killed), 128 + SIGKILL);
  ::close(hold[1]);  // the held setup ends

  EXPECT_EQ(Finish("rerun", Start("rerun", all_components)), 0);
  const std::string rerun = testsupport::ReadFile(Output("rerun"));
  const fs::path data = ClientValue("ZerivivoData");
  for (const char* component : {"zerivivo", "vmengine", "android"}) {
    EXPECT_TRUE(fs::exists(data / "Component" / component / "Setup.exe")) << component;
    EXPECT_NE(rerun.find(std::string("zvdemo: ") + component + " "), std::string::npos) << "its setup ran again";
  }
  EXPECT_EQ(ClientValue("Version"), kClientVersion);
  EXPECT_EQ(MachineValue(kUninstallKey, "DisplayVersion"), kClientVersion);
  EXPECT_FALSE(ClientPaths::Instance().InProgressMarkStands());
  EXPECT_NE(LogText().find("set post registery success"), std::string::npos);
}

TEST_F(InstallerUnderFaults, SigtermDuringTheDownloadStopsTheRunAndTheRerunResumesThePartialFile) {
  // The Android image's archive (about 20 MiB: three slices) comes up to its first slice's end,
  // then waits until the services are released.
  StartServices({"--payload-mib", "40", "--hold", "android:" + std::to_string(kSliceBytes)});
  const fs::path downloads = dir_ / "downloads";
  const std::vector<std::string> args = {"--engine-type", "1", "--download-directory", downloads.string()};
  const platform::process::Child stopped = Start("sigterm", args);
  // The downloader's index, written every few seconds, shows the first slice complete.
  const fs::path index = downloads / "android.7z.segindex";
  ASSERT_TRUE(testsupport::Eventually([&] { return FirstSliceComplete(index); }));
  ASSERT_TRUE(stopped.Signal(SIGTERM));
  EXPECT_EQ(Finish("sigterm", stopped), kStoppedByUser);
  const std::string log = LogText();
  EXPECT_NE(log.find("stop by signal 15"), std::string::npos) << log;
  EXPECT_NE(log.find("[user-ctrl] stop"), std::string::npos);
  EXPECT_NE(log.find(" log end\n"), std::string::npos) << "shut-down ran";
  EXPECT_TRUE(FirstSliceComplete(index)) << "the stop kept the complete slice";

  ASSERT_TRUE(services_->child().Signal(SIGUSR1));
  EXPECT_EQ(Finish("resumed", Start("resumed", args)), 0);
  EXPECT_EQ(ClientValue("Version"), kClientVersion);
  // Only the first run asked for the held archive's first bytes; the finished archives were not
  // asked for again. An archive over 15 MiB comes in two slices, so a finished one may have come
  // in several requests: each of its bytes was asked for once.
  const std::vector<json> requests = JsonLines(services_->state() / "requests.jsonl");
  const uint64_t held_size = fs::file_size(services_->state() / "archives/android.7z");
  const std::vector<ByteRange> held = RequestedRanges(requests, "/archives/android.7z", held_size);
  EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const ByteRange& range) { return range.first == 0; }), 1)
      << Describe(held);
  for (const std::string name : {"zerivivo", "vmengine"}) {
    const uint64_t size = fs::file_size(services_->state() / "archives" / (name + ".7z"));
    const std::vector<ByteRange> ranges = RequestedRanges(requests, "/archives/" + name + ".7z", size);
    EXPECT_TRUE(EachByteOnce(ranges, size)) << name << " (" << size << " bytes):" << Describe(ranges);
  }
}

TEST_F(InstallerUnderFaults, AFolderAtTheLogsPathIsNamedOnStandardErrorAndTheInstallGoesOn) {
  fs::create_directories(LogFile());
  fs::permissions(LogFile().parent_path().parent_path().parent_path(), fs::perms::owner_all);
  StartServices({});
  EXPECT_EQ(Finish("no-log", Start("no-log", {})), 0);

  EXPECT_NE(testsupport::ReadFile(Output("no-log")).find("cannot open the log " + LogFile().string() + ": " +
                                                         std::strerror(EISDIR)),
            std::string::npos)
      << testsupport::ReadFile(Output("no-log"));
  EXPECT_EQ(ClientValue("Version"), kClientVersion);
}

}  // namespace
