// The whole installer with its install window, on an X server of the test's own, against the
// local services (zvservices, whose archives carry zvdemo as the client's programs), set up to
// pull an app up after the install. A store's state that comes from another process while the
// engine still downloads is dropped; the install goes on and the demo's store, started for the
// app at the end, finishes the pull-up over the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

  platform::process::Child StartInstaller(const testsupport::ZvServicesProcess& services) {
    platform::process::StartOptions options;
    for (const auto& [variable, value] : services.env()) options.environment.emplace_back(variable, value);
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
  fs::path StoreStates() const { return root_ / "var/log/zvdemo/app_states.jsonl"; }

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
  for (int pidfd : testsupport::OpenProcessesUnder(root_, "DuroviraZuraz.exe")) {
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
    ::close(pidfd);
  }
  const std::string states = testsupport::ReadFile(StoreStates());
  EXPECT_EQ(Count(states, "\"delivered\":true"), 9u) << states;
  EXPECT_NE(states.find(R"("state":"app_install_complete")"), std::string::npos) << states;
}

}  // namespace
