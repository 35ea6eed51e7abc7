#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sanitizer/lsan_interface.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/firewall_record.h"
#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "src/boot/front_ends.h"
#include "src/boot/start_up.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback/feedback_info.h"
#include "src/wrapper/install_silent.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/sdk_window.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/dui_window_peer_client.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/named_objects.h"
#include "tests/support/recorder_client.h"
#include "tests/support/report_peer.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x11_peer.h"
#include "tests/support/xvfb.h"
#include "utils/client_paths.h"
#include "utils/md5.h"
#include "utils/registry.h"
#include "utils/registry_marks.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::Route;
using testsupport::TestHttpServer;

constexpr auto kBound = std::chrono::minutes(2);  // generous: only a hang reaches it
constexpr char kPolicyPath[] = "/se_drm/pczuq_get_downloader_policy";
constexpr char kClientUpdatePath[] = "/v3/pczuq_client_update";

testsupport::ReportPeer* g_peer = nullptr;

class EntryPointEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    testsupport::SharedTestCaFile();
    g_peer = new testsupport::ReportPeer;
    g_peer->StartAsThisProcessService();
    ClientPaths::Instance().Init(L"Zerivivo");
  }
  void TearDown() override {
    delete g_peer;
    g_peer = nullptr;
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new EntryPointEnvironment);

std::map<std::string, std::string> Params(const testsupport::DecodedReport& report) {
  return {report.params.begin(), report.params.end()};
}

fs::path LogFile() { return *platform::fs::PrivateTempDir() / "Corvane" / "Zerivivo" / "zerivivo_install.log"; }
fs::path InstallResources() { return ClientPaths::GetTempDir(2); }

std::optional<std::wstring> FirewallProgram() {
  const std::wstring key = utils::Utf8ToWide(std::string(platform::desktop::kFirewallRulesKey)) + L"\\Rovazivo Revizuzad";
  const std::wstring program = utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"ApplicationName", L"<none>");
  if (program == L"<none>") return std::nullopt;
  return program;
}

// Packs `files` (relative path -> content; ".exe" files executable) into a 7z archive with the
// 7z tool and returns its bytes.
std::string Pack(const fs::path& work, const std::string& name, const std::map<std::string, std::string>& files) {
  const fs::path tree = work / ("tree-" + name);
  const fs::path archive = work / (name + ".7z");
  // A fresh tree and archive: "7z a" would add to what an earlier call left.
  fs::remove_all(tree);
  fs::remove(archive);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((tree / path).parent_path());
    testsupport::WriteFile(tree / path, bytes);
    if (path.ends_with(".exe")) fs::permissions(tree / path, fs::perms::owner_all, fs::perm_options::add);
  }
  platform::process::StartOptions options;
  options.working_dir = tree;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.stdout_fd = null;
  const auto started = platform::process::Start("7z", {"a", "-t7z", "-mx1", "-bd", "-y", archive.string(), "."}, options);
  ::close(null);
  EXPECT_TRUE(started.child.valid()) << "7z cannot start: " << started.error;
  EXPECT_EQ(started.child.valid() ? started.child.Wait() : -1, 0);
  return testsupport::ReadFile(archive);
}

// The product's tree: the recorder as its setup program (ending as `ending` says, when given),
// and the files the install checks for.
std::map<std::string, std::string> ProductFiles(const std::string& ending = "") {
  std::map<std::string, std::string> files = {{"Setup.exe", testsupport::ReadFile(testsupport::RecorderProgram())},
                                              {"DirizavuRerivare.exe", "launcher"},
                                              {"Uninstall.exe", "uninstaller"},
                                              {"resources/icon/apk.ico", "icon"}};
  if (!ending.empty()) files["Setup.exe.exit"] = ending;
  return files;
}

class EntryPoint : public testing::Test {
 protected:
  void SetUp() override {
    first_report_ = g_peer->Received().size();
    dir_ = testsupport::MakeTestDir("entry");
    runs_ = dir_ / "runs.jsonl";
    // The installer draws text through fontconfig once it has a display: under LeakSanitizer it
    // gets the same suppressions as this program.
    leak_suppressions_ = dir_ / "leak-suppressions.txt";
    testsupport::WriteFile(leak_suppressions_, __lsan_default_suppressions());
    // A leftover of an earlier run, which start-up removes.
    testsupport::WriteFile(InstallResources() / "old.bin", "old");
  }

  // Starts the installer against this test's services; its output goes to a file of the test.
  platform::process::Child Start(const std::vector<std::string>& args, const std::string& name = "installer",
                                 const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    platform::process::StartOptions options;
    options.environment = {{"ZERIVIVO_SERVICE_BASE", server_.Url("")},
                           {"ZV_RECORDER_OUT", runs_.string()},
                           {"LSAN_OPTIONS", "suppressions=" + leak_suppressions_.string()}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    const fs::path output = dir_ / (name + ".out");
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stdout_fd = fd;
    options.stderr_fd = fd;
    const auto started = platform::process::Start(ZV_INSTALLER, args, options);
    ::close(fd);
    EXPECT_TRUE(started.child.valid()) << started.error;
    return started.child;
  }
  static int Finish(const platform::process::Child& child) {
    const std::optional<int> status = child.WaitFor(kBound);
    EXPECT_TRUE(status.has_value()) << "the installer ended";
    return status.value_or(-1);
  }

  // The events that arrived since the test began, once at least `count` have.
  std::vector<testsupport::DecodedReport> Events(size_t count) const {
    EXPECT_TRUE(g_peer->WaitForReceived(first_report_ + count, kBound));
    const auto all = g_peer->Received();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_report_), all.end()};
  }
  std::vector<std::map<std::string, std::string>> EventsOf(const std::string& code) const {
    std::vector<std::map<std::string, std::string>> matching;
    for (const auto& report : g_peer->Received()) {
      if (report.event_code == code) matching.push_back(Params(report));
    }
    return matching;
  }

  int64_t RequestsTo(const std::string& path) const {
    int64_t count = 0;
    for (const auto& request : server_.Recorded()) count += request.path == path ? 1 : 0;
    return count;
  }

  void ServePolicy(int need_update, const std::string& download_url = "") {
    const json answer = {{"msg", "SUCCESS"},
                         {"data", {{"need_update", need_update}, {"policy_id", 1}, {"supply_id", 2}, {"download_url", download_url}}}};
    server_.SetRoute(kPolicyPath, Route{.body = answer.dump()});
  }
  // One product archive whose download never gets an answer.
  void ServeStalledDownload() {
    const json component = {{"size", 1000}, {"type", 1}, {"name", "store"}, {"url", server_.Url("/a/store.7z")},
                            {"md5", std::string(32, 'A')}, {"version", "5.0.0.1"}};
    const json answer = {{"code", 0}, {"msg", "ok"}, {"data", {{"version", "5.0.0.1"}, {"exp_id", ""}, {"components", {component}}}}};
    server_.SetRoute(kClientUpdatePath, Route{.body = answer.dump()});
    server_.SetRoute("/a/store.7z", Route{.body = std::string(1000, 's'),
                                          .faults = {{.kind = testsupport::Fault::Kind::kStall, .after_bytes = -1}}});
  }
  // Lists one product archive "store" with `files` and serves it.
  void ServeProduct(const std::map<std::string, std::string>& files) {
    const std::string bytes = Pack(dir_, "store", files);
    const json component = {{"size", bytes.size()}, {"type", 1}, {"name", "store"}, {"url", server_.Url("/a/store.7z")},
                            {"md5", utils::GetFileMd5(dir_ / "store.7z")}, {"version", "5.0.0.1"}};
    const json answer = {{"code", 0}, {"msg", "ok"}, {"data", {{"version", "5.0.0.1"}, {"exp_id", ""}, {"components", {component}}}}};
    server_.SetRoute(kClientUpdatePath, Route{.body = answer.dump()});
    server_.SetRoute("/a/store.7z", Route{.body = bytes});
  }
  // The client as an earlier install left it, its programs plain files: a run starts no install.
  static void InstallClientAsFiles() {
    const ClientPaths& paths = ClientPaths::Instance();
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                      utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
    const fs::path product = utils::WideToUtf8(paths.GetComponentDir(1));
    testsupport::WriteFile(product / "DuroviraZuraz.exe", "store");
    testsupport::WriteFile(product / "Zerivivo.exe", "client");
  }

  // The recorded runs whose program has this file name.
  std::vector<testsupport::RecorderRun> RunsOf(const std::string& file_name) const {
    std::vector<testsupport::RecorderRun> runs;
    for (auto& run : testsupport::ReadRecorderRuns(runs_)) {
      if (fs::path(run.argv.at(0)).filename() == file_name) runs.push_back(run);
    }
    return runs;
  }

  // Sends the user's stop (`stop`, the control's JSON), the way the store would, to the installers
  // listening as client type `type` (on the global or the local channel, as their elevation
  // chose; one send finds no receiver), and returns the exit code of `installer`.
  static int StopAndFinish(int type, const platform::process::Child& installer,
                           const std::string& stop = R"({"code":2})") {
    testsupport::BusPeer peer;
    const std::string send = "bus-send " + std::to_string(type) + " 50002 0 ";
    EXPECT_TRUE(testsupport::AskAll(peer, {{"bus-init 10001", "ok"}}));
    const std::string global = peer.Ask(send + "global " + stop);
    const std::string local = peer.Ask(send + "local " + stop);
    EXPECT_TRUE(global == "true" || local == "true") << "no installer listens";
    return Finish(installer);
  }

  size_t first_report_ = 0;
  fs::path dir_;
  fs::path runs_;
  fs::path leak_suppressions_;
  TestHttpServer server_{testsupport::Scheme::kHttps};
};

TEST_F(EntryPoint, InstalledClientStartsTheStoreWithoutAnInstall) {
  // The client as an earlier install left it: the product's version and its two programs.
  const ClientPaths& paths = ClientPaths::Instance();
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"InstallPath",
                                    utils::Utf8ToWide((testsupport::SandboxDir() / "opt" / "Zerivivo").string())));
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.0.1"));
  const fs::path product = utils::WideToUtf8(paths.GetComponentDir(1));
  fs::copy_file(testsupport::RecorderProgram(), product / "DuroviraZuraz.exe", fs::copy_options::overwrite_existing);
  testsupport::WriteFile(product / "Zerivivo.exe", "client");

  const int code = Finish(Start({"--mode", "2", "--disable-self-update", "1"}));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(server_.Recorded().empty()) << "no request at all";
  EXPECT_FALSE(fs::exists(InstallResources() / "old.bin"));
  EXPECT_FALSE(FirewallProgram().has_value()) << "the firewall record lives only while the installer runs";
  EXPECT_FALSE(fs::exists(platform::fs::DesktopDir() / "Corvane Pavoli.desktop"));
  EXPECT_FALSE(fs::exists(platform::fs::StartMenuDir(true) / "Corvane Pavoli.desktop"));
  const std::wstring env_key = paths.client_key() + L"\\Env";
  const std::string svid = utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, env_key, L"svid", L""));
  EXPECT_TRUE(std::regex_match(svid, std::regex("[0-9a-f]{32}"))) << svid;
  EXPECT_EQ(utils::WideToUtf8(utils::RegReadString(HKEY_CURRENT_USER, env_key, L"svid", L"")), svid);

  // The store, in front: the window-active command.
  ASSERT_TRUE(testsupport::Eventually([this] { return !testsupport::ReadRecorderRuns(runs_).empty(); }));
  const auto runs = testsupport::ReadRecorderRuns(runs_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{(product / "DuroviraZuraz.exe").string(), "--from", "1002", "--pseudo-protocol",
                                      "zerivivo://client/windowActive?zuq_downloader_channel_id=2000&report_info=&silent=0",
                                      "--silent", ""}));

  Events(3);
  EXPECT_TRUE(testsupport::Eventually([this] { return EventsOf("common_action").size() == 2 && EventsOf("env_status").size() == 1; }));
  // Until the first report has gone through, each is sent from a thread of its own: any order.
  std::multiset<std::string> states;
  for (const auto& action : EventsOf("common_action")) {
    states.insert(action.at("state"));
    EXPECT_EQ(action.at("new_install"), "0");
  }
  EXPECT_EQ(states, (std::multiset<std::string>{"complete", "start"}));
  EXPECT_EQ(EventsOf("env_status").size(), 1u);
  EXPECT_EQ(EventsOf("env_status")[0].at("source"), "RovazivoRevizuzad.exe");
  EXPECT_TRUE(EventsOf("dt_error").empty());
}

TEST_F(EntryPoint, StopOverTheBusEndsAStalledDownload) {
  ServePolicy(0);
  ServeStalledDownload();
  const platform::process::Child installer = Start({"--mode", "2"});
  ASSERT_TRUE(server_.WaitForRequests(3, kBound));  // policy, component list, the archive
  EXPECT_EQ(FirewallProgram(), utils::Utf8ToWide(fs::canonical(ZV_INSTALLER).string()));
  EXPECT_FALSE(fs::exists(InstallResources() / "old.bin"));

  EXPECT_EQ(StopAndFinish(10008, installer), 102);
  EXPECT_NE(testsupport::ReadFile(LogFile()).find("[user-ctrl] stop"), std::string::npos);
  EXPECT_FALSE(FirewallProgram().has_value());
  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("dt_error").size() == 1; }));
  EXPECT_EQ(EventsOf("dt_error")[0].at("error_code"), "102");
  EXPECT_TRUE(EventsOf("installer_update").empty()) << "no update due: nothing reported";
}

// A second instance reports error 101 and exits with 0, silent or not. Without a display the
// windowed one's box returns at once (logged) and no first window is looked for.
TEST_F(EntryPoint, SecondInstanceIsRefused) {
  ServeStalledDownload();
  const platform::process::Child first = Start({"--mode", "2", "--disable-self-update", "1"}, "first");
  ASSERT_TRUE(server_.WaitForRequests(2, kBound));  // component list, the archive

  const std::vector<std::string> modes = {"2", "0"};
  for (size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE("mode " + modes[i]);
    EXPECT_EQ(Finish(Start({"--mode", modes[i], "--disable-self-update", "1"}, "second", {{"DISPLAY", ""}})), 0);
    EXPECT_EQ(RequestsTo(kClientUpdatePath), 1) << "the second instance asks for nothing";
    ASSERT_TRUE(testsupport::Eventually([&] { return EventsOf("dt_error").size() == i + 1; }));
    EXPECT_EQ(EventsOf("dt_error")[i].at("error_code"), "101");
  }
  const std::string log = testsupport::ReadFile(LogFile());
  const size_t box = log.find("[HasDisplay]: no display, box not shown: 下载提示");
  EXPECT_NE(box, std::string::npos) << log;
  EXPECT_EQ(log.find("[HasDisplay]", box + 1), std::string::npos) << "only the windowed instance has a box";
  EXPECT_NE(log.find("[dui]: cannot open the X display \"\""), std::string::npos) << "the toolkit's lines are logged";

  EXPECT_EQ(StopAndFinish(10008, first), 102);
}

// The installer on an X server of the test's own (DISPLAY names it), with a first instance
// that holds the single-instance name and an install window not shown yet.
class SecondInstance : public EntryPoint {
 protected:
  testsupport::XvfbServer xvfb_;
  testsupport::ScopedVariable display_{"DISPLAY", xvfb_.display_name()};
  testsupport::X11Peer peer_{xvfb_.display_name()};
};

TEST_F(SecondInstance, ShowsTheBoxThenTheFirstInstancesWindowAndReportsError101) {
  testsupport::DuiWindowPeer first("zerivivo_install", false);
  ASSERT_EQ(first.Ask(std::string("hold-instance ") + kInstallerName), "held");
  const std::optional<testsupport::XWindow> first_window = peer_.WaitForWindow("zerivivo_install");
  ASSERT_TRUE(first_window);

  const platform::process::Child second = Start({"--mode", "0", "--disable-self-update", "1"}, "second");
  const std::optional<testsupport::XWindow> box_window = peer_.WaitForWindow("zerivivo_install_messagebox");
  ASSERT_TRUE(box_window);
  ASSERT_TRUE(peer_.WaitUntilViewable(*box_window));
  const testsupport::WindowFacts box = peer_.Read(*box_window);
  EXPECT_EQ(box.pid, second.pid());
  EXPECT_EQ(box.caption, "BriselPavoli");
  EXPECT_EQ(box.transient_for, 0u) << "no owner";
  constexpr dui::Size kBoxSize{464, 220};
  EXPECT_EQ((dui::Point{box.rect.left, box.rect.top}),
            (dui::Point{(testsupport::XvfbServer::kWidth - kBoxSize.width) / 2,
                        (testsupport::XvfbServer::kHeight - kBoxSize.height) / 2}))
      << "centred on the screen";
  EXPECT_FALSE(peer_.Read(*first_window).viewable) << "the first window waits for the box";

  // The centre of the box's only button, "确认" (MessageBoxTest pins its place: 326,164 to 438,204).
  peer_.Click({box.rect.left + 382, box.rect.top + 184});
  EXPECT_TRUE(peer_.WaitUntilViewable(*first_window));
  EXPECT_EQ(first.Ask("wait-state normal"), "normal") << "the first instance's toolkit knows it is shown";
  EXPECT_EQ(Finish(second), 0);

  ASSERT_TRUE(testsupport::Eventually([&] { return EventsOf("dt_error").size() == 1 && EventsOf("dt_clck").size() == 1; }));
  EXPECT_EQ(EventsOf("dt_error")[0].at("error_code"), "101");
  const std::vector<std::map<std::string, std::string>> clicks = EventsOf("dt_clck");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].at("element_id"), "confirm_btn");
  EXPECT_EQ(clicks[0].at("card_id"), "quit_install_card");
  EXPECT_EQ(clicks[0].at("source_card_id"), "none_card");
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 0) << "the second instance asks for nothing";
  EXPECT_EQ(testsupport::ReadFile(LogFile()).find("X error"), std::string::npos);

  EXPECT_EQ(first.Ask("exit"), "bye");
  EXPECT_EQ(first.Finish(), 0);
}

// Start-up gives the boxes the real feedback actions: the box's feedback label opens the built-in
// group's link through xdg-open, and the box stays open until its button.
TEST_F(SecondInstance, TheBoxsFeedbackLabelOpensTheFeedbackGroup) {
  testsupport::DuiWindowPeer first("zerivivo_install", false);
  ASSERT_EQ(first.Ask(std::string("hold-instance ") + kInstallerName), "held");
  const fs::path bin = testsupport::MakeTestDir("bin");
  fs::create_symlink(testsupport::RecorderProgram(), bin / "xdg-open");
  const char* path = std::getenv("PATH");
  const platform::process::Child second =
      Start({"--mode", "0", "--disable-self-update", "1"}, "second",
            {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  const std::optional<testsupport::XWindow> box_window = peer_.WaitForWindow("zerivivo_install_messagebox");
  ASSERT_TRUE(box_window);
  ASSERT_TRUE(peer_.WaitUntilViewable(*box_window));
  const dui::Rect box = peer_.Read(*box_window).rect;

  // The centre of the feedback label (MessageBoxTest pins its place: 51,176 to 196,193).
  peer_.Click({box.left + 123, box.top + 184});
  ASSERT_TRUE(testsupport::Eventually([this] { return !RunsOf("xdg-open").empty(); }));
  EXPECT_EQ(RunsOf("xdg-open")[0].argv, (std::vector<std::string>{"xdg-open", FeedbackInfo().xk_group_link}));
  EXPECT_TRUE(peer_.Read(*box_window).viewable) << "the box stays open";
  peer_.Click({box.left + 382, box.top + 184});  // "确认"
  EXPECT_EQ(Finish(second), 0);

  EXPECT_EQ(first.Ask("exit"), "bye");
  EXPECT_EQ(first.Finish(), 0);
}

TEST_F(EntryPoint, SelfUpdateHandsOverToTheNewInstaller) {
  ServePolicy(1, server_.Url("/new/installer"));
  server_.SetRoute("/new/installer", Route{.body = testsupport::ReadFile(testsupport::RecorderProgram())});
  ServeStalledDownload();

  EXPECT_EQ(Finish(Start({"--mode", "2"})), 0);
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 0) << "no install of its own";
  ASSERT_TRUE(testsupport::Eventually([this] { return !testsupport::ReadRecorderRuns(runs_).empty(); }));
  const auto runs = testsupport::ReadRecorderRuns(runs_);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].argv.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(runs[0].argv.begin() + 1, runs[0].argv.end()),
            (std::vector<std::string>{"--disable-self-update", "1"}));
  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("installer_update").size() == 2; }));
  std::multiset<std::string> steps;
  for (const auto& step : EventsOf("installer_update")) steps.insert(step.at("update_step") + "/" + step.at("result"));
  EXPECT_EQ(steps, (std::multiset<std::string>{"0/1", "1/1"}));
  EXPECT_NE(testsupport::ReadFile(LogFile()).find("self update, exit..."), std::string::npos);
}

TEST(EntryPointFrontEnds, ChoiceAndMakers) {
  GlobalConfig& config = GlobalConfig::Instance();
  const struct {
    int install_mode;
    int install_ui;
    FrontEndKind kind;
  } rows[] = {{2, 0, FrontEndKind::kSilent},
              {2, 1, FrontEndKind::kSilent},
              {0, 1, FrontEndKind::kSdkWindow},
              {1, 0, FrontEndKind::kNormalWindow},
              {0, 2, FrontEndKind::kNormalWindow}};
  for (const auto& row : rows) {
    config.install_mode = row.install_mode;
    config.install_ui = row.install_ui;
    EXPECT_EQ(ChooseFrontEnd(config), row.kind) << row.install_mode << "/" << row.install_ui;
  }
  EXPECT_NE(std::dynamic_pointer_cast<InstallSilent>(MakeFrontEnd(FrontEndKind::kSilent)), nullptr);
  // The windows; on this thread, which has no display, they refuse to install.
  const std::shared_ptr<InstallUI> windows[] = {
      std::dynamic_pointer_cast<SdkWindow>(MakeFrontEnd(FrontEndKind::kSdkWindow)),
      std::dynamic_pointer_cast<InstallWindow>(MakeFrontEnd(FrontEndKind::kNormalWindow))};
  for (const std::shared_ptr<InstallUI>& window : windows) {
    ASSERT_NE(window, nullptr);
    window->Exec();
    EXPECT_EQ(config.error_code, 64) << window->GetWindowClassName();
    config.error_code = 0;
    EXPECT_TRUE(window->WaitFeedbackThread(kBound)) << "its request has ended";
  }
}

}  // namespace

namespace {

const fs::path kDesktopLink = "Corvane Pavoli.desktop";

// Where the product's setup program installs the store's launcher, which the shortcuts start:
// the "Application" folder of the default install folder. The recorder standing in for the
// setup program installs nothing, so a test puts the launcher there itself.
fs::path InstalledLauncher() {
  return testsupport::SandboxDir() / "opt" / "Corvane" / "Zerivivo" / "Application" / "DirizavuRerivare.exe";
}
void InstallLauncher() {
  fs::create_directories(InstalledLauncher().parent_path());
  testsupport::WriteFile(InstalledLauncher(), "launcher");
}

TEST_F(EntryPoint, SilentInstallSucceeds) {
  ServeProduct(ProductFiles());
  InstallLauncher();
  EXPECT_EQ(Finish(Start({"--mode", "2", "--disable-self-update", "1"})), 0);

  const auto setups = RunsOf("Setup.exe");
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].argv.size(), 7u) << "three options with their values";
  EXPECT_TRUE(fs::exists(platform::fs::DesktopDir() / kDesktopLink));
  EXPECT_TRUE(fs::exists(platform::fs::StartMenuDir(true) / kDesktopLink));
  EXPECT_FALSE(fs::exists(InstallResources() / "old.bin"));
  EXPECT_FALSE(FirewallProgram().has_value());
  const std::wstring env_key = ClientPaths::Instance().client_key() + L"\\Env";
  const std::string svid = utils::WideToUtf8(utils::RegReadString(HKEY_LOCAL_MACHINE, env_key, L"svid", L""));
  EXPECT_TRUE(std::regex_match(svid, std::regex("[0-9a-f]{32}"))) << svid;
  EXPECT_EQ(utils::WideToUtf8(utils::RegReadString(HKEY_CURRENT_USER, env_key, L"svid", L"")), svid);

  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("common_action").size() == 2 && EventsOf("env_status").size() == 1; }));
  std::multiset<std::string> states;
  for (const auto& action : EventsOf("common_action")) states.insert(action.at("state"));
  EXPECT_EQ(states, (std::multiset<std::string>{"complete", "start"}));
  EXPECT_TRUE(EventsOf("dt_error").empty());
}

// The install windows without a display: no install starts and the installer exits with 64, each
// said in the log.
TEST_F(EntryPoint, TheInstallWindowsWithoutADisplayInstallNothing) {
  ServeProduct(ProductFiles());
  for (const char* install_ui : {"0", "1"}) {
    const std::string window_class = std::string(install_ui) == "1" ? "zerivivo_install_sdk" : "zerivivo_install";
    SCOPED_TRACE(window_class);
    EXPECT_EQ(Finish(Start({"--disable-self-update", "1", "--install-ui", install_ui}, "installer", {{"DISPLAY", ""}})), 64);
    EXPECT_EQ(RequestsTo(kClientUpdatePath), 0) << "no install";
    EXPECT_TRUE(RunsOf("Setup.exe").empty());
    const std::string log = testsupport::ReadFile(LogFile());
    EXPECT_NE(log.find("no display, window not shown: " + window_class), std::string::npos) << log;
    EXPECT_NE(log.find("no install window, install not started, error_code: 64"), std::string::npos) << log;
  }
}

// A failed first install installed no launcher: no shortcut points at it and the once-per-user
// mark stays unset, so the next, good install makes the desktop shortcut.
TEST_F(EntryPoint, FailedFirstInstallMakesNoShortcutsALaterGoodOneDoes) {
  const utils::RegistryMark mark(utils::kDesktopLinkMark);
  ServeProduct(ProductFiles("5"));
  EXPECT_EQ(Finish(Start({"--mode", "2", "--disable-self-update", "1"}, "failing")), 3);

  EXPECT_EQ(RunsOf("Setup.exe").size(), 1u);
  EXPECT_TRUE(RunsOf("DuroviraZuraz.exe").empty()) << "no store start";
  EXPECT_FALSE(fs::exists(platform::fs::DesktopDir() / kDesktopLink));
  EXPECT_FALSE(fs::exists(platform::fs::StartMenuDir(true) / kDesktopLink));
  EXPECT_FALSE(mark.IsSet());
  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("dt_error").size() == 1; }));
  EXPECT_EQ(EventsOf("dt_error")[0].at("error_code"), "3");
  EXPECT_EQ(EventsOf("dt_error")[0].at("detail_code_0"), "5");

  ServeProduct(ProductFiles());
  InstallLauncher();
  EXPECT_EQ(Finish(Start({"--mode", "2", "--disable-self-update", "1"}, "good")), 0);
  EXPECT_TRUE(fs::exists(platform::fs::DesktopDir() / kDesktopLink));
  EXPECT_TRUE(fs::exists(platform::fs::StartMenuDir(true) / kDesktopLink));
  EXPECT_TRUE(mark.IsSet());
}

TEST_F(EntryPoint, StopDuringAHungSetupIsGivenUpOn) {
  ServeProduct(ProductFiles());
  // The setup program holds on to its standard input, the installer's, until the test lets go.
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  platform::process::StartOptions options;
  options.environment = {{"ZERIVIVO_SERVICE_BASE", server_.Url("")}, {"ZV_RECORDER_OUT", runs_.string()},
                         {"ZV_RECORDER_HOLD", "1"}};
  options.stdin_fd = hold[0];
  const auto started =
      platform::process::Start(ZV_INSTALLER, {"--mode", "2", "--disable-self-update", "1"}, options);
  ::close(hold[0]);
  ASSERT_TRUE(started.child.valid());
  ASSERT_TRUE(testsupport::Eventually([this] { return RunsOf("Setup.exe").size() == 1; }));

  const auto stop_sent = std::chrono::steady_clock::now();
  EXPECT_EQ(StopAndFinish(10008, started.child), 103);
  EXPECT_GE(std::chrono::steady_clock::now() - stop_sent, std::chrono::milliseconds(2900)) << "waited for the run";
  ::close(hold[1]);
  EXPECT_NE(testsupport::ReadFile(LogFile()).find("install_task exit, error_code: 0"), std::string::npos);
  ASSERT_TRUE(testsupport::Eventually([this] { return !EventsOf("dt_error").empty(); }));
  const auto errors = EventsOf("dt_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("error_code"), "103");
}

}  // namespace

namespace {

TEST_F(EntryPoint, DownloadOnlyInstancesAreOnePerChannel) {
  ServeStalledDownload();
  const std::vector<std::string> silent = {"--mode", "2", "--disable-self-update", "1"};
  const auto with = [&silent](std::vector<std::string> more) {
    more.insert(more.begin(), silent.begin(), silent.end());
    return more;
  };
  const platform::process::Child first = Start(with({"--install-action", "1"}), "first");
  ASSERT_TRUE(testsupport::Eventually([this] { return RequestsTo("/a/store.7z") >= 1; }));

  // The same channel is refused without a request; another channel and a normal installer run.
  EXPECT_EQ(Finish(Start(with({"--install-action", "1"}), "same-channel")), 0);
  EXPECT_EQ(RequestsTo(kClientUpdatePath), 1);
  const platform::process::Child other_channel =
      Start(with({"--install-action", "1", "--force-channel", "3000"}), "other-channel");
  const platform::process::Child normal = Start(silent, "normal");
  ASSERT_TRUE(testsupport::Eventually([this] { return RequestsTo(kClientUpdatePath) == 3; }));
  ASSERT_TRUE(testsupport::Eventually([this] { return RequestsTo("/a/store.7z") >= 3; }));

  // One stop reaches both download-only instances: they share client type 10011. The normal
  // one is 10008.
  EXPECT_EQ(StopAndFinish(10011, first), 102);
  EXPECT_EQ(Finish(other_channel), 102);
  EXPECT_EQ(StopAndFinish(10008, normal), 102);
  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("dt_error").size() == 4; }));
  std::multiset<std::string> codes;
  for (const auto& error : EventsOf("dt_error")) codes.insert(error.at("error_code"));
  EXPECT_EQ(codes, (std::multiset<std::string>{"101", "102", "102", "102"}));
}

TEST_F(EntryPoint, InstalledClientAllowsSeveralInstances) {
  ASSERT_NO_FATAL_FAILURE(InstallClientAsFiles());
  // Both are started before either can end (shut-down alone takes a receive step of the bus).
  const platform::process::Child one = Start({"--mode", "2", "--disable-self-update", "1", "--pullup-type", "0"}, "one");
  const platform::process::Child two = Start({"--mode", "2", "--disable-self-update", "1", "--pullup-type", "0"}, "two");
  EXPECT_EQ(Finish(one), 0);
  EXPECT_EQ(Finish(two), 0);
  ASSERT_TRUE(testsupport::Eventually([this] { return EventsOf("common_action").size() == 4; }));
  EXPECT_TRUE(EventsOf("dt_error").empty()) << "no instance was refused";
}

// A holder killed while it holds a region, a mutex and a bus connection leaves their names
// behind; the next installer of the root removes them, and ends leaving nothing of its own. What
// a live process holds survives it.
TEST_F(EntryPoint, TheNextRunRemovesWhatAKilledHolderLeft) {
  ASSERT_NO_FATAL_FAILURE(InstallClientAsFiles());
  const auto minus = [](const std::set<std::string>& all, const std::set<std::string>& taken) {
    std::set<std::string> rest;
    std::set_difference(all.begin(), all.end(), taken.begin(), taken.end(), std::inserter(rest, rest.end()));
    return rest;
  };

  const std::string mapped = "ok " + std::to_string(::sysconf(_SC_PAGESIZE));
  const std::set<std::string> before = testsupport::NamedObjects();
  testsupport::BusPeer live;
  ASSERT_TRUE(testsupport::AskAll(live, {{"region r LiveRegion 16 local 3", mapped},
                                         {"write r 0 7", "ok"},
                                         {"mutex m LiveMutex", "ok"},
                                         {"lock m", "ok"},
                                         {"channel c Live local receiver", "ok"}}));
  const std::set<std::string> live_objects = minus(testsupport::NamedObjects(), before);
  testsupport::BusPeer killed;
  ASSERT_TRUE(testsupport::AskAll(killed, {{"region r KilledRegion 16 global 3", mapped},
                                           {"mutex m KilledMutex", "ok"},
                                           {"lock m", "ok"},
                                           {"channel c Killed global receiver", "ok"}}));
  const std::set<std::string> killed_objects = minus(minus(testsupport::NamedObjects(), before), live_objects);
  // The region, the mutex, the channel's fourteen objects and the connection-id counter.
  ASSERT_EQ(killed_objects.size(), 17u);
  killed.Kill();
  ASSERT_TRUE(minus(killed_objects, testsupport::NamedObjects()).empty()) << "nothing removed them yet";

  EXPECT_EQ(Finish(Start({"--mode", "2", "--disable-self-update", "1", "--pullup-type", "0"})), 0);
  const std::set<std::string> after = testsupport::NamedObjects();
  for (const std::string& name : killed_objects) EXPECT_FALSE(after.contains(name)) << name;
  for (const std::string& name : live_objects) EXPECT_TRUE(after.contains(name)) << name;
  for (const std::string& name : minus(minus(after, before), live_objects)) ADD_FAILURE() << "left behind: " << name;
  EXPECT_EQ(live.Ask("read r 0"), "7");
}

}  // namespace

namespace {

// A download-only installer stopped by the stop query of a second installer of its channel
// leaves the client key to that installer: the values the second one wrote at its start-up, and
// never writes again, are still there after the first has ended.
TEST_F(EntryPoint, AStopQueryLeavesTheClientKeyToTheAskingInstaller) {
  ServeStalledDownload();
  const std::vector<std::string> sdk = {"--mode", "2", "--disable-self-update", "1", "--sdk-product", "prod",
                                        "--app-id", "app.q"};
  std::vector<std::string> download_only_args = sdk;
  download_only_args.insert(download_only_args.end(), {"--install-action", "1"});
  const platform::process::Child download_only = Start(download_only_args, "download-only");
  ASSERT_TRUE(testsupport::Eventually([this] { return RequestsTo("/a/store.7z") >= 1; }));

  const platform::process::Child asking = Start(sdk, "asking");
  EXPECT_EQ(Finish(download_only), 102);
  const std::wstring key = ClientPaths::Instance().client_key();
  EXPECT_TRUE(utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"ChannelId").has_value());
  EXPECT_TRUE(utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"ClientType").has_value());
  EXPECT_NE(utils::RegReadString(HKEY_LOCAL_MACHINE, key, L"InstallSource", L"<none>"), L"<none>");

  // The asking installer's own failure deletes the key as before.
  EXPECT_EQ(StopAndFinish(10008, asking, R"({"code":2,"app_id":"app.q","source":"prod"})"), 102);
  EXPECT_FALSE(utils::RegReadQword(HKEY_LOCAL_MACHINE, key, L"ChannelId").has_value());
}

}  // namespace
