// Starting the store client: the command lines the store and launcher stand-ins (copies of the
// recorder at the installed paths) receive, the bus message a running store gets instead, the
// install-source fields, the shortcuts, and the identity the store runs as.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client_type.h"
#include "ipc/ipc_manager.h"
#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "src/global_config/global_config.h"
#include "src/tool/install_source.h"
#include "src/tool/store_launch.h"
#include "src/tool/store_programs.h"
#include "src/tool/store_shortcut.h"
#include "tests/platform/desktop/test_services.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/test_processes.h"
#include "tests/support/test_user.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadRecorderRuns;
using testsupport::RecorderRun;
using Argv = std::vector<std::string>;

// The installed client of this process: the store and its launcher are recorder copies (copied,
// not linked, so that the process list shows their own names).
class StoreLaunchEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    for (const std::wstring& path : {StoreProgramPath(), LauncherProgramPath()}) {
      fs::copy_file(testsupport::RecorderProgram(), utils::WideToUtf8(path), fs::copy_options::overwrite_existing);
    }
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new StoreLaunchEnvironment);

// UTF-8 forms of the installed paths, compared with each recorded argv[0].
std::string Store() { return utils::WideToUtf8(StoreProgramPath()); }
std::string Launcher() { return utils::WideToUtf8(LauncherProgramPath()); }

// The configuration values the launches read, at their defaults.
void ResetLaunchConfig() {
  // The expected queries rely on these values; for example, channel 2000 appears as
  // zuq_downloader_channel_id=2000.
  GlobalConfig& config = GlobalConfig::Instance();
  config.channel_id = 2000;
  config.pullup_type = 1;
  config.install_priority = 0;
  config.app_pullup_type = 0;
  config.app_id = std::string();
  config.app_type = 0;
  config.install_source.clear();
}

class StoreLaunch : public testing::Test {
 protected:
  // GlobalConfig is one process-wide instance, so values set by one test are cleared before and
  // after it.
  void SetUp() override { ResetLaunchConfig(); }
  void TearDown() override { ResetLaunchConfig(); }

  // Gives every start that follows its own record file; the stand-ins find it in the
  // environment they inherit. The stores this test started before (without waiting) have
  // ended first (a generous minute).
  fs::path NewRecord() {
    const fs::path store = Store();
    // Each entry is a pidfd; poll reports POLLIN on it once that process has ended, here within
    // 60000 ms (one minute).
    for (int pidfd : testsupport::OpenProcessesUnder(store.parent_path(), store.filename())) {
      pollfd ended{pidfd, POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(std::chrono::minutes(1)).count())), 1)
          << "a store started before has ended";
      close(pidfd);
    }
    out_ = testsupport::MakeTestDir("runs") / "runs.jsonl";
    record_.reset();  // before the next one is set: it unsets the variable
    record_ = std::make_unique<testsupport::ScopedVariable>("ZV_RECORDER_OUT", out_.string());
    return out_;
  }

  // Runs the store stand-in once more, to its end, with "--marker": the launches start the store
  // without waiting, so a run they made shows up by the time the marker's has (what is checked
  // then is the set of runs apart from the marker).
  void RunMarker() { ASSERT_EQ(utils::ShellExecuteOpen(StoreProgramPath(), L"--marker \"1\" ", true, L""), 0u); }

  // Waits (a generous minute) for `count` runs and the marker's, and gives the runs other than
  // the marker's, in the order they were recorded.
  std::vector<RecorderRun> RunsBesideMarker(size_t count) {
    // count + 1 covers the marker's own run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<RecorderRun> runs = ReadRecorderRuns(out_);
    while (runs.size() < count + 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs = ReadRecorderRuns(out_);
    }
    // The marker is found by its exact argv, so only a run with those three arguments is removed,
    // and only the first one.
    const auto marker = std::find_if(runs.begin(), runs.end(), [](const RecorderRun& run) {
      return run.argv == Argv{Store(), "--marker", "1"};
    });
    // EXPECT, not ASSERT, so the runs are still returned and the caller's size check reports them.
    EXPECT_NE(marker, runs.end()) << "the marker ran";
    if (marker != runs.end()) runs.erase(marker);
    return runs;
  }

  fs::path out_;
  std::unique_ptr<testsupport::ScopedVariable> record_;
  // Whether a store runs decides what LaunchMarketWithContent does: the launches see only the
  // stores a test shows them, whatever else runs on the machine.
  const testsupport::ProcessView view_;
};

TEST_F(StoreLaunch, CommandLinesTheStoreReceives) {
  GlobalConfig& config = GlobalConfig::Instance();
  // The expected argv after the program path; "--silent" is followed by an empty argument.
  const auto window_active = [](const std::string& query) {
    return Argv{"--from", "1002", "--pseudo-protocol", "zerivivo://client/windowActive?" + query, "--silent", ""};
  };
  const auto app_call = [](const std::string& query) {
    return Argv{"--from", "1002", "--pseudo-protocol", "zerivivo://app/callAppAutoAdaptiveEnv?" + query, "--silent",
                ""};
  };
  // Spaces, quotes, a backslash and a leading "--": the cases expect it to arrive as one argument,
  // unchanged.
  const std::string hostile = R"(--evil "x" \ y)";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> launch;
    Argv expected;  // after the program path
  } const cases[] = {
      {"window active, normal, no report_info", [] {}, DirectlyLaunchMarket,
       window_active("zuq_downloader_channel_id=2000&report_info=&silent=0")},
      {"window active, silent, report_info object, 64-bit channel",
       [&] {
         config.pullup_type = 2;
         // 2^32 + 7 = 4294967303; the query shows 7, so only the low 32 bits reach it.
         config.channel_id = (uint64_t{1} << 32) + 7;
         // The report_info object is dumped compact and percent-encoded, {"k":"v"} becoming
         // %7B%22k%22%3A%22v%22%7D; the "other" key is not passed.
         config.install_source = R"({"report_info": {"k": "v"}, "other": 1})";
       },
       DirectlyLaunchMarket, window_active("zuq_downloader_channel_id=7&report_info=%7B%22k%22%3A%22v%22%7D&silent=1")},
      {"window active, report_info a string keeps its quotes",
       [&] { config.install_source = R"({"report_info": "a b"})"; }, DirectlyLaunchMarket,
       window_active("zuq_downloader_channel_id=2000&report_info=%22a%20b%22&silent=0")},
      {"window active, install source not JSON", [&] { config.install_source = R"({"report_info": )"; },
       DirectlyLaunchMarket, window_active("zuq_downloader_channel_id=2000&report_info=&silent=0")},
      {"app pull-up, app pulled up",
       [&] {
         config.app_id = std::string("com.zv.game");
         config.app_type = 3;
         // In this trace a configured app_pullup_type of 2 appears as app_pullup_type=1, while the
         // default 0 appears as 0.
         config.app_pullup_type = 2;
         config.install_source = R"({"extra_info": {"apk_channel": "c1"}, "report_info": {"k": "v"}})";
       },
       NotifyMarketLaunch,
       app_call("zuq_downloader_channel_id=2000&pkgname=com.zv.game&game_type=3"
                "&extra_info=%7B%22apk_channel%22%3A%22c1%22%7D&report_info=%7B%22k%22%3A%22v%22%7D"
                "&silent=0&app_pullup_type=1")},
      {"app pull-up, silent by install priority, extra_info a string",
       [&] {
         config.app_id = std::string("com.zv.game");
         // A negative game type passes as it stands, as -2.
         config.app_type = -2;
         // install_priority 1 alone makes silent=1 while pullup_type stays 1.
         config.install_priority = 1;
         config.install_source = R"({"extra_info": "x"})";
       },
       NotifyMarketLaunch,
       app_call("zuq_downloader_channel_id=2000&pkgname=com.zv.game&game_type=-2&extra_info=%22x%22&report_info="
                "&silent=1&app_pullup_type=0")},
      {"app pull-up, silent by pull-up type",
       [&] {
         config.app_id = std::string("com.zv.game");
         // pullup_type 2 makes silent=1; the unset app type gives game_type=0, and the absent
         // fields give empty values.
         config.pullup_type = 2;
       },
       NotifyMarketLaunch,
       app_call("zuq_downloader_channel_id=2000&pkgname=com.zv.game&game_type=0&extra_info=&report_info="
                "&silent=1&app_pullup_type=0")},
      {"install and notice, apk channel from extra_info",
       [&] { config.install_source = R"({"extra_info": {"apk_channel": "ch-9"}})"; },
       [] { LaunchStoreInstallAndNotice(2000, "com.zv.game", 3, GetInstallSourceApkChannel()); },
       {"--from", "1002", "--pseudo-protocol",
        "zerivivo://app/installAndNoticeDownloader?zuq_downloader_channel_id=2000&pkgname=com.zv.game&game_type=3"
        "&apk_channel=ch-9&silent=1",
        "--silent", ""}},
      {"install and notice, values as they are, apk channel not a string",
       [&] { config.install_source = R"({"extra_info": {"apk_channel": 5}})"; },
       [&] { LaunchStoreInstallAndNotice(1, hostile, 0, GetInstallSourceApkChannel()); },
       {"--from", "1002", "--pseudo-protocol",
        "zerivivo://app/installAndNoticeDownloader?zuq_downloader_channel_id=1&pkgname=" + hostile +
            "&game_type=0&apk_channel=&silent=1",
        "--silent", ""}},
      {"content, store not running, normal", [] {}, [&] { LaunchMarketWithContent(hostile); },
       {"--pseudo-protocol", hostile}},
      {"content, store not running, pull-up 0 is silent", [&] { config.pullup_type = 0; },
       [&] { LaunchMarketWithContent(hostile); }, {"--pseudo-protocol", hostile, "--silent", ""}},
      {"content, store not running, silent", [&] { config.pullup_type = 2; },
       [&] { LaunchMarketWithContent("zerivivo://client/open"); },
       {"--pseudo-protocol", "zerivivo://client/open", "--silent", ""}},
  };
  // Each case starts from the default configuration and its own record file, and must produce
  // exactly one store run besides the marker.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLaunchConfig();
    NewRecord();
    c.setup();
    c.launch();
    RunMarker();
    const std::vector<RecorderRun> runs = RunsBesideMarker(1);
    ASSERT_EQ(runs.size(), 1u);
    Argv expected{Store()};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(runs[0].argv, expected);
  }
}

// pullup_type 0 stops DirectlyLaunchMarket entirely, whereas LaunchMarketWithContent with the same
// value starts a silent store.
TEST_F(StoreLaunch, PullUpNoneStartsNothingAndSaysSoOnce) {
  GlobalConfig::Instance().pullup_type = 0;
  NewRecord();
  testsupport::LogCapture log("store_launch_none");
  DirectlyLaunchMarket();
  // Taken before RunMarker, so the text holds only what the launch logged.
  const std::string text = log.Text();
  RunMarker();
  EXPECT_TRUE(RunsBesideMarker(0).empty());
  const std::string line = "NotifyMarketLaunch canceled.PullupType::kNone";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The first and last occurrence coincide only if the line was logged once.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(StoreLaunch, RunningStoreGetsTheContentOverTheBusAndNothingStarts) {
  NewRecord();
  // The store stand-in, kept running until its input closes.
  int input[2];
  // O_CLOEXEC keeps the pipe ends out of other children; the read end is handed to the held store
  // as its stdin, and the write end stays here.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  platform::process::StartOptions options;
  options.stdin_fd = input[0];
  options.environment = {{"ZV_RECORDER_HOLD", "1"}};
  platform::process::StartResult held = platform::process::Start(Store(), {"--held"}, options);
  close(input[0]);
  ASSERT_EQ(held.error, 0);
  // Makes the held store visible to the launch's process check, so LaunchMarketWithContent takes
  // the running-store branch.
  view_.Show(held.child.pid());

  testsupport::BusPeer store;
  // The peer must answer "ok" to both commands before the installer joins the bus, or the message
  // could go unrecorded.
  ASSERT_EQ(store.Ask("bus-init 10001"), "ok");
  ASSERT_EQ(store.Ask("bus-record 10003"), "ok");
  ipc::IpcManager::Instance().Init(ipc::ClientType::kInstaller);

  // Quotes, a backslash and "--x" must reach the store unchanged, inside a {"content": ...}
  // record.
  const std::string content = R"(zerivivo://client/open?a=1&b="q" \ --x)";
  LaunchMarketWithContent(content);
  EXPECT_EQ(store.Ask("bus-records 10003 1"), nlohmann::json::array({{{"content", content}}}).dump());

  RunMarker();
  const std::vector<RecorderRun> runs = RunsBesideMarker(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (Argv{Store(), "--held"})) << "only the held store ran";

  // Closing the only write end ends the held store's input, so it exits; a status of 0 is
  // expected.
  close(input[1]);
  EXPECT_EQ(held.child.Wait(), 0);
  // Stops the bus client and drops its receiver so that later tests find IpcManager unused.
  ipc::IpcManager::Instance().Stop();
  ipc::IpcManager::Instance().ResetReceiver(nullptr);
}

// Input that is not a JSON object gives all three fields empty. Objects come back compact with
// sorted keys, strings keep their quotes, null gives "null", and apk_channel is returned only when
// it is a string inside an object extra_info.
TEST_F(StoreLaunch, InstallSourceFields) {
  struct Case {
    const char* install_source;
    const char* report_info;
    const char* extra_info;
    const char* apk_channel;
  } const cases[] = {
      {"", "", "", ""},
      {"{}", "", "", ""},
      {"not json", "", "", ""},
      {R"(["report_info"])", "", "", ""},
      {R"({"report_info": {"b": [1, 2], "a": "x"}})", R"({"a":"x","b":[1,2]})", "", ""},
      {R"({"report_info": "text", "extra_info": null})", R"("text")", "null", ""},
      {R"({"extra_info": {"apk_channel": "ch 1"}})", "", R"({"apk_channel":"ch 1"})", "ch 1"},
      {R"({"extra_info": {"apk_channel": 12}})", "", R"({"apk_channel":12})", ""},
      {R"({"extra_info": "{\"apk_channel\": \"inside a string\"}"})", "",
       R"("{\"apk_channel\": \"inside a string\"}")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.install_source);
    GlobalConfig::Instance().install_source = c.install_source;
    EXPECT_EQ(GetInstallSourceReportInfo(), c.report_info);
    EXPECT_EQ(GetInstallSourceExtraInfo(), c.extra_info);
    EXPECT_EQ(GetInstallSourceApkChannel(), c.apk_channel);
  }
}

TEST_F(StoreLaunch, ShortcutsStartTheStoreThroughItsLauncher) {
  // LastLnk sits under this key; each case deletes the key first, so its value shows only what
  // that case wrote.
  const std::wstring values_key = ClientPaths::Instance().GetEnvKey() + L"\\Values";
  // "(none)" is returned when the value is absent, which makes absence comparable.
  const auto last_link = [&] { return utils::RegReadString(HKEY_CURRENT_USER, values_key, L"LastLnk", L"(none)"); };
  struct Case {
    const char* name;
    int client_type;
    ShortcutCreator creator;
    int from;
    fs::path file;
    std::wstring last_link;  // afterwards
  } const cases[] = {
      {"desktop, mini-game edition", 4, &utils::Shortcut::CreateOnDesktop, 2,
       platform::fs::DesktopDir() / "Pavoli Mini Games.desktop", L"Pavoli Mini Games"},
      {"start menu, default name, no LastLnk", 4, &utils::Shortcut::CreateInStartMenu, 4,
       platform::fs::StartMenuDir(true) / "Corvane Pavoli.desktop", L"(none)"},
      {"desktop, another client type", 7, &utils::Shortcut::CreateOnDesktop, 2,
       platform::fs::DesktopDir() / "Corvane Pavoli.desktop", L"Corvane Pavoli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetClientType(c.client_type));
    ASSERT_TRUE(utils::RegDeleteTree(HKEY_CURRENT_USER, values_key));
    // Client type 4 gives the mini-game name; any other type gives the default name.
    EXPECT_EQ(GetStoreShortcutName(), c.client_type == 4 ? L"Pavoli Mini Games" : L"Corvane Pavoli");
    ASSERT_TRUE(CreateStoreShortcut(c.creator, c.from));
    EXPECT_EQ(last_link(), c.last_link);

    // The Exec line, unquoted as a desktop does it, started as it stands.
    const std::optional<desktoptest::DesktopFile> file = desktoptest::ReadDesktopFile(c.file);
    ASSERT_TRUE(file.has_value());
    ASSERT_FALSE(file->exec.empty());
    NewRecord();
    // The Exec words are started directly, with no shell, so quoting mistakes in the file would
    // show in the recorded argv.
    platform::process::StartResult started =
        platform::process::Start(file->exec[0], Argv(file->exec.begin() + 1, file->exec.end()));
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(started.child.Wait(), 0);
    // Read after Wait, so the launcher has already written its one run and no marker is needed.
    const std::vector<RecorderRun> runs = ReadRecorderRuns(out_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
              (Argv{Launcher(), "--from", std::to_string(c.from), "--launch-proc-name", "DuroviraZuraz.exe"}));
  }
}

// Root on behalf of a desktop user (SUDO_UID): the store runs as that user, a setup program keeps
// the installer's rights, and a user the system does not know starts nothing.
TEST_F(StoreLaunch, StoreRunsAsTheDesktopUser) {
  std::string why;
  const std::optional<testsupport::TestUser> user = testsupport::DesktopTestUser(why);
  if (!user) GTEST_SKIP() << why;
  NewRecord();
  // The record file is created empty and given to the user, so the store running as that user can
  // write its run there.
  std::ofstream(out_).close();
  ASSERT_EQ(chown(out_.c_str(), user->uid, user->gid), 0);
  // The user must be able to reach both the store program's folder and the record's folder.
  testsupport::LetOthersReach(fs::path(Store()).parent_path());
  testsupport::LetOthersReach(out_.parent_path());
  const fs::path setup = testsupport::MakeTestDir("component") / "Setup.exe";
  fs::copy_file(testsupport::RecorderProgram(), setup);
  const testsupport::ScopedVariable display("DISPLAY", ":42");

  {
    // With SUDO_UID set to a known user, the store runs as that user; the setup program, started
    // in the same scope, keeps root.
    const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(user->uid));
    DirectlyLaunchMarket();
    EXPECT_EQ(utils::ShellExecuteOpen(utils::Utf8ToWide(setup.string()), L"--setup \"1\" ", true, L""), 0u);
  }
  {
    // A uid the system does not know: nothing may start, so only two runs are expected besides the
    // marker.
    const testsupport::ScopedVariable sudo("SUDO_UID", std::to_string(testsupport::UnusedUid()));
    DirectlyLaunchMarket();
  }
  RunMarker();

  const std::vector<RecorderRun> runs = RunsBesideMarker(2);
  ASSERT_EQ(runs.size(), 2u) << "the store for the unknown user did not start";
  const auto store = std::find_if(runs.begin(), runs.end(), [](const RecorderRun& run) { return run.argv[0] == Store(); });
  const auto setup_run =
      std::find_if(runs.begin(), runs.end(), [&](const RecorderRun& run) { return run.argv[0] == setup.string(); });
  ASSERT_NE(store, runs.end());
  ASSERT_NE(setup_run, runs.end());
  EXPECT_EQ(store->uid, user->uid);
  EXPECT_EQ(store->gid, user->gid);
  // The store's groups are sorted before comparison, while user->groups is compared as given, so
  // it is expected in ascending order.
  std::vector<uint32_t> groups = store->groups;
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, std::vector<uint32_t>(user->groups.begin(), user->groups.end()));
  EXPECT_EQ(store->home, user->home);
  EXPECT_EQ(store->display, ":42");
  // The setup program kept the installer's root identity, uid 0 and gid 0.
  EXPECT_EQ(setup_run->uid, 0u);
  EXPECT_EQ(setup_run->gid, 0u);
}

}  // namespace
