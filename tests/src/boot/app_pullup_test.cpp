// The whole installer with its install window, on an X server of the test's own, against the
// local services (zvservices, whose archives carry zvdemo as the client's programs), set up to
// pull an app up after the install. A store's state that comes from another process while the
// engine still downloads is dropped; the install goes on and the demo's store, started for the
// app at the end, finishes the pull-up over the bus. While the store holds the app's download,
// another app's states from another process change nothing, and a MiB each of them leave only a
// few bounded lines in the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <sanitizer/lsan_interface.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/registry/sqlite_backend.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_processes.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"
#include "tests/support/zvservices_process.h"
#include "utils/client_paths.h"
#include "utils/peer_text.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using nlohmann::json;

constexpr auto kBound = std::chrono::minutes(3);  // generous: only a hang reaches it
constexpr char kApp[] = "com.pavoli.pullup";
constexpr char kProductArchive[] = "zerivivo";
constexpr char kDropped[] = "app state dropped, no store started for the app yet: ";
constexpr char kOtherDropped[] = "app state dropped, not the configured app: ";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class AppPullUpProcess : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("pullup");
    root_ = dir_ / "root";
    fs::create_directories(root_);
    // This process reads the machine hive of the run's root, as the installer leaves it.
    reg::SetHiveForTesting(reg::Root::kLocalMachine,
                           std::make_shared<reg::SqliteBackend>(root_ / "var/lib/zerivivo/registry/HKLM.db",
                                                                reg::SqliteBackend::Scope::kMachine));
    ClientPaths::Instance().Init(L"Zerivivo");
    // The installer draws text through fontconfig: under LeakSanitizer it gets the same
    // suppressions as this program.
    testsupport::WriteFile(dir_ / "leak-suppressions.txt", __lsan_default_suppressions());
  }
  void TearDown() override { reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr); }

  platform::process::Child StartInstaller(const testsupport::ZvServicesProcess& services,
                                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    platform::process::StartOptions options;
    for (const auto& [variable, value] : services.env()) options.environment.emplace_back(variable, value);
    for (const auto& [variable, value] : env) options.environment.emplace_back(variable, value);
    options.environment.emplace_back("ZERIVIVO_ROOT", root_.string());
    options.environment.emplace_back("DISPLAY", xvfb_.display_name());
    options.environment.emplace_back("LSAN_OPTIONS", "suppressions=" + (dir_ / "leak-suppressions.txt").string());
    const int fd = ::open((dir_ / "installer.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    // Install mode 1 installs at once; the app is pulled up with install priority 1; the
    // completion starts no further store.
    const platform::process::StartResult started =
        platform::process::Start(ZV_INSTALLER,
                                 {"--mode", "1", "--app-id", kApp, "--app-install-mode", "1", "--pullup-type", "0"},
                                 options);
    ::close(fd);
    EXPECT_TRUE(started.child.valid()) << std::strerror(started.error);
    return started.child;
  }

  fs::path LogFile() const {
    return root_ / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) / "Corvane/Zerivivo/zerivivo_install.log";
  }
  std::string LogText() const { return testsupport::ReadFile(LogFile()); }
  // The log's last lines, for a failure's message.
  std::string LogEnd() const {
    const std::string text = LogText();
    return text.substr(text.size() - std::min<size_t>(text.size(), 8192));
  }
  fs::path StoreStates() const { return root_ / "var/log/zvdemo/app_states.jsonl"; }
  // Waits for the run's stores to end, then checks they delivered the app's nine states, the
  // last its completion.
  void ExpectTheStoreReportedTheWholeInstall() const {
    for (int pidfd : testsupport::OpenProcessesUnder(root_, "DuroviraZuraz.exe")) {
      pollfd ended{pidfd, POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
      ::close(pidfd);
    }
    const std::string states = testsupport::ReadFile(StoreStates());
    EXPECT_EQ(Count(states, "\"delivered\":true"), 9u) << states;
    EXPECT_NE(states.find(R"("state":"app_install_complete")"), std::string::npos) << states;
  }

  fs::path dir_;
  fs::path root_;
  testsupport::XvfbServer xvfb_;
  testsupport::X11Peer peer_{xvfb_.display_name()};
};

TEST_F(AppPullUpProcess, AStrayCompletionDuringTheDownloadIsDroppedAndTheDemosStoreFinishesThePullUp) {
  testsupport::ZvServicesProcess services(
      dir_ / "services", {"--zvdemo", ZVDEMO_PATH, "--hold", std::string(kProductArchive) + ":1048576"});
  const platform::process::Child installer = StartInstaller(services);
  const std::optional<testsupport::XWindow> window = peer_.WaitForWindow("zerivivo_install");
  ASSERT_TRUE(window);
  ASSERT_TRUE(peer_.WaitUntilViewable(*window));
  ASSERT_TRUE(testsupport::Eventually([&] {
    return testsupport::ReadFile(services.state() / "requests.jsonl").find(std::string("/archives/") + kProductArchive) !=
           std::string::npos;
  })) << "the product's download has begun";

  // Another process says the app is installed, on the installer's channel (one of the two
  // namespaces has a receiver, as the installer's rights chose); the bus objects' names follow
  // the root.
  {
    testsupport::BusPeer stray({"env", "ZERIVIVO_ROOT=" + root_.string()});
    ASSERT_TRUE(testsupport::AskAll(stray, {{"bus-init 10001", "ok"}}));
    const json state = {{"app_id", kApp}, {"state", "app_install_complete"}, {"progress", "1"},
                        {"is_installing_engine", false}};
    const std::string global = stray.Ask("bus-send 10008 50001 0 global " + state.dump());
    const std::string local = stray.Ask("bus-send 10008 50001 0 local " + state.dump());
    EXPECT_TRUE(global == "true" || local == "true") << "no installer listens";
    EXPECT_EQ(stray.Ask("bus-stop"), "ok");
  }
  const auto ended = [&] { return installer.WaitFor(std::chrono::milliseconds(0)).has_value(); };
  ASSERT_TRUE(testsupport::Eventually([&] { return LogText().find(kDropped) != std::string::npos || ended(); }))
      << LogText();
  ASSERT_FALSE(ended()) << "the installer ran on\n" << LogText();
  EXPECT_TRUE(peer_.Read(*window).viewable) << "its window is shown";
  EXPECT_FALSE(fs::exists(StoreStates())) << "no store yet";

  ASSERT_TRUE(services.child().Signal(SIGUSR1));  // the download goes on
  const std::optional<int> code = installer.WaitFor(kBound);
  ASSERT_TRUE(code.has_value()) << testsupport::ReadFile(dir_ / "installer.out");
  EXPECT_EQ(*code, 0) << LogText();
  EXPECT_NE(utils::RegReadString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().GetRegistryKey(1), L"Version", L"<none>"),
            L"<none>")
      << "the client is installed";
  EXPECT_EQ(Count(LogText(), kDropped), 1u);

  // The store started for the app reported its whole install, which completed the window.
  ExpectTheStoreReportedTheWholeInstall();
}

// The demo's store, started for the app, holds at half of its download. Meanwhile another process
// says another app is installed, has failed and is paused, and sends 20 more of its states of a
// MiB each: the installer keeps its window and follows its own app, logging a few bounded lines.
// Let go, the store finishes the pull-up and the installer ends with 0.
TEST_F(AppPullUpProcess, AnotherAppsStatesLeaveThePullUpRunningAndTheLogBounded) {
  testsupport::ZvServicesProcess services(dir_ / "services", {"--zvdemo", ZVDEMO_PATH});
  const fs::path release = dir_ / "release-store";
  const platform::process::Child installer = StartInstaller(services, {{"ZVDEMO_STORE_HOLD", release.string()}});
  const std::optional<testsupport::XWindow> window = peer_.WaitForWindow("zerivivo_install");
  ASSERT_TRUE(window);
  const auto ended = [&] { return installer.WaitFor(std::chrono::milliseconds(0)).has_value(); };
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return testsupport::ReadFile(StoreStates()).find(R"("progress":"0.5")") != std::string::npos || ended(); },
      kBound))
      << "the store holds at half of the app's download\n"
      << LogEnd();
  ASSERT_FALSE(ended()) << LogEnd();
  const uintmax_t log_before = fs::file_size(LogFile());

  constexpr char kOtherApp[] = "com.other.app";
  constexpr size_t kFlood = 20;
  std::string mib;
  while (mib.size() + 3 <= (1u << 20)) mib += "\xE4\xB8\xAD";  // one character in three bytes
  {
    testsupport::BusPeer other({"env", "ZERIVIVO_ROOT=" + root_.string()});
    ASSERT_TRUE(testsupport::AskAll(other, {{"bus-init 10001", "ok"}}));
    // The installer listens in one namespace, as its rights chose: the first state finds it.
    std::string space;
    for (const char* state : {"app_install_complete", "app_download_error", "app_download_pause"}) {
      const json data = {{"app_id", kOtherApp}, {"state", state}, {"progress", "1"}, {"is_installing_engine", false}};
      for (const char* namespace_name : {"global", "local"}) {
        if (other.Ask(std::string("bus-send 10008 50001 0 ") + namespace_name + " " + data.dump()) == "true") {
          space = namespace_name;
        }
      }
      ASSERT_FALSE(space.empty()) << "no installer listens";
    }
    const json big = {
        {"app_id", kOtherApp}, {"state", "app_downloading"}, {"progress", mib}, {"is_installing_engine", false}};
    const std::string send_big = "bus-send 10008 50001 0 " + space + " " + big.dump();
    for (size_t i = 0; i < kFlood; ++i) EXPECT_EQ(other.Ask(send_big), "true");
    EXPECT_EQ(other.Ask("bus-stop"), "ok");
  }
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Count(LogText(), kOtherDropped) >= utils::PeerLineCount::kFirstLines || ended(); }, kBound))
      << LogEnd();
  ASSERT_FALSE(ended()) << "another app's states ended the installer\n" << LogEnd();
  EXPECT_TRUE(peer_.Read(*window).viewable) << "its window is shown";
  EXPECT_EQ(Count(testsupport::ReadFile(StoreStates()), "\"delivered\":true"), 3u) << "the store still holds";

  testsupport::WriteFile(release, "");
  const std::optional<int> code = installer.WaitFor(kBound);
  ASSERT_TRUE(code.has_value()) << testsupport::ReadFile(dir_ / "installer.out");
  EXPECT_EQ(*code, 0) << LogEnd();
  ExpectTheStoreReportedTheWholeInstall();

  // 20 MiB came; the log grew by a few lines for the rest of the run.
  const std::string log = LogText();
  EXPECT_LT(fs::file_size(LogFile()) - log_before, 256u * 1024) << log.substr(log_before, 4096);
  EXPECT_EQ(Count(log, kOtherDropped), utils::PeerLineCount::kFirstLines);
  // The state as the installer read it, with the fields it fills in.
  const json read = {{"app_id", kOtherApp}, {"app_type", 0},           {"engine_name", ""},
                     {"is_installing_engine", false}, {"progress", mib}, {"state", "app_downloading"}};
  const std::string cut = "... (" + std::to_string(read.dump().size()) + " bytes)";
  size_t cut_lines = 0;
  std::string lines;
  for (size_t at = log.find(kOtherDropped); at != std::string::npos; at = log.find(kOtherDropped, at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    lines += line.substr(0, 512) + "\n";
    EXPECT_LT(line.size(), 512u) << line.substr(0, 512);
    EXPECT_TRUE(utils::WideToUtf8(utils::Utf8ToWide(line)) == line) << "cut at a character";
    if (line.find(R"("progress":"1")") != std::string::npos) continue;  // a small one
    EXPECT_NE(line.find(cut), std::string::npos) << line.substr(0, 512);
    ++cut_lines;
  }
  // At most the three small states come before them.
  EXPECT_GE(cut_lines, utils::PeerLineCount::kFirstLines - 3) << lines;
}

}  // namespace
