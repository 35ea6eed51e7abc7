// Feedback asked for during a download, end to end: the real installer with its install window
// on an X server of the test's own, against zvservices in a fresh root, clicked with real X
// events as a person would. The person asks for help while the product's download is held; the
// services must receive the bundle the clipboard names. Each window's picture is kept under
// <build dir>/artefacts/boot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dui/x11/finder.h"
#include "platform/process/spawn.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"
#include "tests/support/zvservices_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kBound = std::chrono::minutes(2);  // generous: only a hang reaches it
constexpr char kHeldArchive[] = "zerivivo";
constexpr uint64_t kHeldAfter = 1 << 20;

// Places in the windows' client areas, from their layouts: the consent box and "立即安装" of the
// start card, the feedback label of the installing card (quorbel_install_ui.xml, 664 x 480), and
// "加群反馈" and the close button of the feedback tip box (quorbel_install_feedback_box.xml,
// 474 x 220). The test fails at the next step when one of them no longer lands.
constexpr dui::Point kConsent{40, 406};
constexpr dui::Point kInstall{332, 289};
constexpr dui::Point kFeedbackLabel{552, 389};
constexpr dui::Point kJoinGroup{280, 184};
constexpr dui::Point kTipBoxClose{450, 24};

// The services' request log: one JSON object per request.
std::vector<json> Requests(const fs::path& services) {
  std::vector<json> requests;
  std::ifstream in(services / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_discarded()) requests.push_back(request);
  }
  return requests;
}

int RequestsTo(const fs::path& services, const std::string& path) {
  int count = 0;
  for (const json& request : Requests(services)) count += request.value("path", "") == path ? 1 : 0;
  return count;
}

// The files the upload service kept, by their remote path.
std::vector<std::string> Uploaded(const fs::path& services) {
  std::vector<std::string> names;
  const fs::path uploads = services / "uploads";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(uploads, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), uploads).string());
  }
  return names;
}

std::string Paste(const std::string& display) {
  const fs::path out = testsupport::SandboxDir() / "paste.txt";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.environment = {{"DISPLAY", display}};
  options.stdout_fd = fd;
  options.stderr_fd = null;  // "target STRING not available" while the clipboard is empty
  const platform::process::StartResult started =
      platform::process::Start("xclip", {"-selection", "clipboard", "-o"}, options);
  ::close(fd);
  ::close(null);
  if (!started.child.valid() || started.child.Wait() != 0) return {};
  return testsupport::ReadFile(out);
}

class FeedbackDuringDownload : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTestDir("feedback-download");
    root_ = dir_ / "root";
    fs::create_directories(root_);
    // A stand-in browser: the group's link is recorded, not opened.
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    fs::create_symlink(testsupport::RecorderProgram(), bin_ / "xdg-open");
    // The installer draws text through fontconfig: under LeakSanitizer it gets the same
    // suppressions as this program.
    leak_suppressions_ = dir_ / "leak-suppressions.txt";
    testsupport::WriteFile(leak_suppressions_, __lsan_default_suppressions());
  }

  platform::process::Child StartInstaller() {
    platform::process::StartOptions options;
    for (const auto& [variable, value] : services_.env()) options.environment.emplace_back(variable, value);
    const char* path = std::getenv("PATH");
    options.environment.insert(options.environment.end(),
                               {{"ZERIVIVO_ROOT", root_.string()},
                                {"DISPLAY", xvfb_.display_name()},
                                {"PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                                {"ZV_RECORDER_OUT", (dir_ / "opened.jsonl").string()},
                                {"LSAN_OPTIONS", "suppressions=" + leak_suppressions_.string()}});
    const int fd = ::open((dir_ / "installer.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    const platform::process::StartResult started =
        platform::process::Start(ZV_INSTALLER, {"--pullup-type", "0", "--disable-self-update", "1"}, options);
    ::close(fd);
    EXPECT_TRUE(started.child.valid()) << started.error;
    return started.child;
  }

  // A click at `at` in the client area of `window`.
  void ClickIn(testsupport::XWindow window, dui::Point at) {
    const dui::Rect rect = peer_.Read(window).rect;
    peer_.Click({rect.left + at.x, rect.top + at.y});
  }

  void Screenshot(testsupport::XWindow window, const std::string& name) {
    const fs::path dir = ZV_ARTEFACT_DIR;
    fs::create_directories(dir);
    EXPECT_TRUE(peer_.Screenshot(window, dir / name));
  }

  fs::path LogFile() const {
    return root_ / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) / "Corvane/Zerivivo/zerivivo_install.log";
  }

  fs::path dir_;
  fs::path root_;
  fs::path bin_;
  fs::path leak_suppressions_;
  testsupport::ZvServicesProcess services_{
      testsupport::MakeTestDir("feedback-download-services"),
      {"--zvdemo", ZVDEMO_PATH, "--hold", std::string(kHeldArchive) + ":" + std::to_string(kHeldAfter)}};
  testsupport::XvfbServer xvfb_;
  testsupport::X11Peer peer_{xvfb_.display_name()};
};

// A fresh machine: no install stage has run, so no 7-Zip library file is anywhere; the bundle is
// packed with the installer's own library all the same.
TEST_F(FeedbackDuringDownload, TheClipboardNamesTheBundleTheServicesReceived) {
  const platform::process::Child installer = StartInstaller();
  const std::optional<testsupport::XWindow> window = peer_.WaitForWindow("zerivivo_install");
  ASSERT_TRUE(window);
  ASSERT_TRUE(peer_.WaitUntilViewable(*window));
  ClickIn(*window, kConsent);
  ClickIn(*window, kInstall);

  // The product's archive comes up to its hold; the install window shows the download.
  const fs::path services = services_.state();
  const std::string archive_path = std::string("/archives/") + kHeldArchive + ".7z";
  ASSERT_TRUE(testsupport::Eventually([&] { return RequestsTo(services, archive_path) > 0; }))
      << testsupport::ReadFile(dir_ / "installer.out");
  Screenshot(*window, "install_window_downloading.png");
  ClickIn(*window, kFeedbackLabel);
  const std::optional<testsupport::XWindow> box = peer_.WaitForWindow("zerivivo_install_feedback_box");
  ASSERT_TRUE(box) << "the feedback label opens the tip box";
  ASSERT_TRUE(peer_.WaitUntilViewable(*box));
  Screenshot(*box, "feedback_tip_box.png");
  ClickIn(*box, kJoinGroup);

  // The clipboard names the bundle; the services receive exactly that one.
  std::string pasted;
  ASSERT_TRUE(testsupport::Eventually([&] { return (pasted = Paste(xvfb_.display_name())).starts_with("Diagnosis Path: "); }))
      << pasted;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(pasted, match, std::regex(R"(^Diagnosis Path: (zerivivo/diagnosis/\S+\.7z)\n)")))
      << pasted;
  const std::string remote_path = match[1];
  // The services keep the file before they log the request.
  ASSERT_TRUE(testsupport::Eventually([&] { return RequestsTo(services, "/upload/callback_log") > 0; }))
      << testsupport::ReadFile(LogFile());
  EXPECT_EQ(Uploaded(services), std::vector<std::string>{remote_path});
  EXPECT_TRUE(testsupport::ReadFile(services / "uploads" / remote_path).starts_with("7z\xbc\xaf\x27\x1c"))
      << "a 7z archive";
  const std::vector<testsupport::RecorderRun> opened = testsupport::ReadRecorderRuns(dir_ / "opened.jsonl");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].argv.at(1).starts_with("https://")) << "the group's link";

  // The person closes the box; the download goes on and the install completes.
  ClickIn(*box, kTipBoxClose);
  EXPECT_TRUE(peer_.WaitUntil(
      [&] { return !dui::x11::FindTopLevelByClass(peer_.connection(), "zerivivo_install_feedback_box"); },
      "the tip box closes"));
  ASSERT_TRUE(services_.child().Signal(SIGUSR1));
  const std::optional<int> status = installer.WaitFor(kBound);
  EXPECT_EQ(status, std::optional<int>(0)) << testsupport::ReadFile(dir_ / "installer.out");
  EXPECT_EQ(RequestsTo(services, "/upload/callback_log"), 1) << "one bundle for the one request for help";
  EXPECT_EQ(Uploaded(services), std::vector<std::string>{remote_path});
  const std::string log = testsupport::ReadFile(LogFile());
  EXPECT_EQ(log.find("not written"), std::string::npos) << log;
  EXPECT_EQ(log.find("upload diagnosis fail"), std::string::npos) << log;
}

}  // namespace
