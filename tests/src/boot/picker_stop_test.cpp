// A stop while the folder picker is open, end to end: the real installer with its install window
// on an X server of the test's own, against the local services in a fresh root per run, and the
// real zenity it starts from "浏览", clicked with real X events as a person would. A SIGTERM and
// the store's stop over the bus each end the picker and the installer, as the same stop does on
// the custom card without a picker: the same exit code and the same log lines from the stop on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dui/x11/connection.h"
#include "platform/dui/x11/finder.h"
#include "platform/process/spawn.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"
#include "tests/support/zvservices_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::minutes(2);  // generous: only a hang reaches it
// The installer ends a stop at the picker within 1 s; a loaded machine under the sanitizers is
// given a wide margin here.
constexpr auto kStopBound = std::chrono::seconds(10);

// Places in the client area of the install window (quorbel_install_ui.xml, 664 x 480, 580 with
// the custom card): "自定义安装" of the start card and "浏览" of the custom card. The test fails
// at the next step when one of them no longer lands.
constexpr dui::Point kExpandLabel{596, 406};
constexpr dui::Point kBrowse{594, 477};

enum class Stop { kSignal, kBus };

// What one run left: its exit code, the log from the stop on, and how long after the stop the
// installer and the picker were gone.
struct Ended {
  int code = -1;
  std::vector<std::string> lines_after_stop;
  std::optional<Clock::duration> installer_gone;
  std::optional<Clock::duration> picker_gone;
};

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The parent process of `pid`, from /proc.
pid_t ParentOf(pid_t pid) {
  const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) state ppid ...": the name may hold anything but ends with the last ')'.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The log's lines without their time and thread stamps, from the first line that holds `from`.
std::vector<std::string> LinesFrom(const std::string& log, const std::string& from) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  bool found = false;
  // "[time] [thread.process][function]: message", or "[time] log end".
  const std::regex stamp(R"(^\[[^\]]*\] (\[[0-9]+\.[0-9]+\])?)");
  for (std::string line; std::getline(in, line);) {
    found = found || line.find(from) != std::string::npos;
    if (found) lines.push_back(std::regex_replace(line, stamp, ""));
  }
  return lines;
}

class PickerStop : public testing::Test, public testing::WithParamInterface<Stop> {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("picker-stop");
    // The installer draws text through fontconfig: under LeakSanitizer it gets the same
    // suppressions as this program.
    testsupport::WriteFile(dir_ / "leak-suppressions.txt", __lsan_default_suppressions());
  }

  // One run in a fresh root, stopped as `stop` says on the custom card, with the picker open
  // when `picker` is set.
  Ended Run(Stop stop, bool picker, const std::string& name) {
    Ended ended;
    const fs::path root = dir_ / name;
    fs::create_directories(root);
    const platform::process::Child installer = StartInstaller(root, name);
    if (!installer.valid()) return ended;
    const std::optional<testsupport::XWindow> window = peer_.WaitForWindow("zerivivo_install");
    EXPECT_TRUE(window);
    if (!window || !peer_.WaitUntilViewable(*window)) return ended;
    ClickIn(*window, kExpandLabel);
    EXPECT_TRUE(peer_.WaitUntil([&] { return peer_.Read(*window).rect.Height() == 580; }, "the custom card"));

    pid_t picker_pid = 0;
    if (picker) {
      ClickIn(*window, kBrowse);
      // Shown, and taken as the install window's own.
      EXPECT_TRUE(peer_.WaitUntil(
          [&] {
            picker_pid = ShownPicker(*window);
            return picker_pid != 0;
          },
          "the picker to show on the install window"));
      if (picker_pid == 0) return ended;
      EXPECT_EQ(ParentOf(picker_pid), installer.pid()) << "the installer's picker";
    }

    const Clock::time_point stopped = Clock::now();
    if (stop == Stop::kSignal) {
      EXPECT_TRUE(installer.Signal(SIGTERM));
    } else {
      StopOverTheBus(root);
    }
    const std::optional<int> code = installer.WaitFor(kBound);
    EXPECT_TRUE(code.has_value()) << "the installer ended\n" << Log(root);
    if (code) ended.installer_gone = Clock::now() - stopped;
    ended.code = code.value_or(-1);
    if (picker_pid != 0 && testsupport::Eventually([&] { return Gone(picker_pid); }, kBound)) {
      ended.picker_gone = Clock::now() - stopped;
    }
    // What a failed run left running ends with the test.
    if (!code) installer.Signal(SIGKILL);
    if (picker_pid != 0 && !ended.picker_gone) ::kill(picker_pid, SIGKILL);
    ended.lines_after_stop = LinesFrom(Log(root), stop == Stop::kSignal ? "stop by signal" : "[user-ctrl] stop");
    return ended;
  }

  platform::process::Child StartInstaller(const fs::path& root, const std::string& name) {
    platform::process::StartOptions options;
    for (const auto& [variable, value] : services_.env()) options.environment.emplace_back(variable, value);
    options.environment.insert(options.environment.end(),
                               {{"ZERIVIVO_ROOT", root.string()},
                                {"DISPLAY", xvfb_.display_name()},
                                // No settings service or accessibility bus runs for the picker here.
                                {"GSETTINGS_BACKEND", "memory"},
                                {"NO_AT_BRIDGE", "1"},
                                {"LSAN_OPTIONS", "suppressions=" + (dir_ / "leak-suppressions.txt").string()}});
    const int fd = ::open((dir_ / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    const platform::process::StartResult started =
        platform::process::Start(ZV_INSTALLER, {"--pullup-type", "0", "--disable-self-update", "1"}, options);
    ::close(fd);
    EXPECT_TRUE(started.child.valid()) << std::strerror(started.error);
    return started.child;
  }

  // The store's stop for the install (message 50002, code 2), on the installer's channel: one of
  // the two namespaces has a receiver, as the installer's rights chose.
  static void StopOverTheBus(const fs::path& root) {
    testsupport::BusPeer store({"env", "ZERIVIVO_ROOT=" + root.string()});
    ASSERT_TRUE(testsupport::AskAll(store, {{"bus-init 10001", "ok"}}));
    const std::string send = "bus-send 10008 50002 0 ";
    const std::string global = store.Ask(send + R"(global {"code":2})");
    const std::string local = store.Ask(send + R"(local {"code":2})");
    EXPECT_TRUE(global == "true" || local == "true") << "no installer listens";
    EXPECT_EQ(store.Ask("bus-stop"), "ok");
  }

  // The process of the picker's window once it is on the screen, transient for `owner`; 0 before.
  pid_t ShownPicker(testsupport::XWindow owner) {
    pid_t shown = 0;
    peer_.connection().IgnoringGoneWindows([&] {
      for (testsupport::XWindow window : dui::x11::TopLevelWindows(peer_.connection())) {
        const testsupport::WindowFacts facts = peer_.Read(window);
        if (facts.res_class == "Zenity" && facts.viewable && facts.transient_for == owner && facts.pid > 0) {
          shown = static_cast<pid_t>(facts.pid);
        }
      }
    });
    return shown;
  }

  void ClickIn(testsupport::XWindow window, dui::Point at) {
    const dui::Rect rect = peer_.Read(window).rect;
    peer_.Click({rect.left + at.x, rect.top + at.y});
  }

  static std::string Log(const fs::path& root) {
    return testsupport::ReadFile(root / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) /
                                 "Corvane/Zerivivo/zerivivo_install.log");
  }

  fs::path dir_;
  testsupport::ZvServicesProcess services_{testsupport::MakeTestDir("picker-stop-services"), {"--zvdemo", ZVDEMO_PATH}};
  testsupport::XvfbServer xvfb_;
  testsupport::X11Peer peer_{xvfb_.display_name()};
};

TEST_P(PickerStop, EndsThePickerAndTheInstallerAsTheSameStopOnTheCard) {
  const Stop stop = GetParam();
  const Ended on_card = Run(stop, false, "on-card");
  ASSERT_FALSE(HasFailure());
  const Ended at_picker = Run(stop, true, "at-picker");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(at_picker.installer_gone && at_picker.picker_gone);
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("stop at the picker: installer gone after %lld ms (exit code %d), picker after %lld ms\n",
              static_cast<long long>(ms(*at_picker.installer_gone)), at_picker.code,
              static_cast<long long>(ms(*at_picker.picker_gone)));
  EXPECT_LT(*at_picker.installer_gone, kStopBound);
  EXPECT_LT(*at_picker.picker_gone, kStopBound);
  EXPECT_EQ(at_picker.code, on_card.code);
  EXPECT_FALSE(at_picker.lines_after_stop.empty());
  EXPECT_EQ(at_picker.lines_after_stop, on_card.lines_after_stop);
}

INSTANTIATE_TEST_SUITE_P(Stops, PickerStop, testing::Values(Stop::kSignal, Stop::kBus),
                         [](const testing::TestParamInfo<Stop>& info) {
                           return info.param == Stop::kSignal ? "Sigterm" : "StoreOverTheBus";
                         });

}  // namespace
