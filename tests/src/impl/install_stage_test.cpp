// The install stage: in this process against in-memory hives (InstallStage), and the whole
// engine in its own process, zv_engine, against the scripted HTTPS service and the SQLite hives
// of its sandbox (EngineEndToEnd). Archives are packed by the 7z tool at test time; each
// component's Setup.exe is the recorder program.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/registry/sqlite_backend.h"
#include "src/impl/oem_table.h"
#include "tests/src/impl/install_stage_fixture.h"
#include "utils/logger.h"
#include "utils/registry.h"

namespace installtest {
namespace {

namespace reg = platform::registry;

// The uninstall entry's key in the machine hive; its values are checked after a full install, and
// its absence after each failing run.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerivivo";

// Opens the logger once for the whole test program, after the download environment is up, and
// closes it before that environment goes, so LogHolds always has a log to read.
class StageEnvironment : public DownloadEnvironment {
 public:
  void SetUp() override {
    DownloadEnvironment::SetUp();
    Logger::Instance().Open("install_stage_test");
  }
  void TearDown() override {
    Logger::Instance().Close();
    DownloadEnvironment::TearDown();
  }
};
// Registered at namespace scope, so gtest runs SetUp before the first test and TearDown after the
// last.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new StageEnvironment);

// The client's registry path converted to UTF-8, the form the reg helpers and the DenyValueWrites
// rules take.
std::string ClientKey() { return utils::WideToUtf8(ClientPaths::Instance().GetRegistryKey(0)); }

// A key counts as present only when opening its resolved path in the hive for `root` returns kOk;
// any other status counts as absent.
bool KeyExists(reg::Root root, std::string_view key) {
  return reg::HiveFor(root).OpenKey(reg::ResolvePath(root, key), false) == reg::Status::kOk;
}

std::string ReadText(reg::Root root, const std::string& key, const std::wstring& name) {
  return utils::WideToUtf8(utils::RegReadString(root, utils::Utf8ToWide(key), name, L"<none>"));
}

// An empty optional stands for a missing value, which lets checks compare against std::nullopt.
std::optional<uint64_t> ReadQword(reg::Root root, const std::string& key, const std::wstring& name) {
  return utils::RegReadQword(root, utils::Utf8ToWide(key), name);
}

// Waits (generously) until the log holds `text`: the logger writes on its own thread.
bool LogHolds(const fs::path& log, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    // Rereads the whole log every 20 ms; with the default 20 s limit that is about a thousand
    // reads before it gives up.
    if (ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The next search starts one past the last match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// In this process.

class InstallStage : public DownloadFixture {
 public:
  // Each test gets its own data and install folders and a download-and-install run with no UI and
  // the service on.
  void SetUp() override {
    DownloadFixture::SetUp();
    work_ = testsupport::MakeTestDir("stage");
    GlobalConfig& config = GlobalConfig::Instance();
    config.data_dir = work_ / "data";
    config.install_dir = work_ / "install";
    config.install_action = kDownloadAndInstall;
    config.install_ui = 0;
    config.create_service = 1;
    config.zerivivo_main_version = "1.0.0.0";
    // Starts empty so a failing test can check which component the run stopped at.
    config.current_component.Set("");
    // Each Setup.exe is the recorder, which appends its run to the file this variable names;
    // SetupsRun(Record()) reads those runs back.
    ASSERT_EQ(::setenv("ZV_RECORDER_OUT", Record().c_str(), 1), 0);
  }
  // Cleared so a later test that does not set it cannot write into this test's record.
  void TearDown() override { ::unsetenv("ZV_RECORDER_OUT"); }

  fs::path Record() const { return work_ / "setups.log"; }
  // A fresh store.7z packed in work_ from ProductEntries; `ending`, such as "5", is the exit the
  // recorder's setup ends with.
  Archive Product(const std::string& ending = "") const {
    return {"store", kComponentProduct, Pack(work_, "store", ProductEntries(ending))};
  }

  fs::path work_;
};

TEST_F(InstallStage, AVersionThatCannotBeWrittenFailsTheRunAndTheClientKeyGoes) {
  Serve({Product()});
  // Only the Version value is refused; other writes under the client key still succeed, so the
  // failure comes after the setup has run.
  registry_.machine().DenyValueWrites(ClientKey(), "Version");
  auto front_end = std::make_shared<testsupport::RecordingNotify>();
  Install engine(front_end, std::make_shared<StillClock>());
  EXPECT_EQ(engine.Run(), kRegistryWriteFailed);
  EXPECT_EQ(GlobalConfig::Instance().error_code, kRegistryWriteFailed);
  // The front end hears start, begin-install and installing before the error, and never a finish.
  EXPECT_EQ(Stages(front_end->statuses()), (std::vector<int>{kStart, kBeginInstall, kInstalling, kError}));
  EXPECT_EQ(Words().back(), "InstallError");
  EXPECT_TRUE(LogHolds(Logger::Instance().path(), "set post registery fail"));
  // The failed run removes the client key from both hives rather than leaving it there without a
  // Version.
  EXPECT_FALSE(KeyExists(reg::Root::kLocalMachine, ClientKey()));
  EXPECT_FALSE(KeyExists(reg::Root::kCurrentUser, ClientKey()));
  EXPECT_EQ(SetupsRun(Record()).size(), 1u);  // the setup ran; only the record after it failed
}

// The in-progress mark is the install stage's first change: one that cannot be written stops the
// stage before anything else is recorded or run.
TEST_F(InstallStage, AnInProgressMarkThatCannotBeWrittenStopsTheStageBeforeAnyChange) {
  Serve({Product()});
  // Only the in-progress mark is refused.
  registry_.machine().DenyValueWrites(ClientKey(), "InstallInProgress");
  Install engine(std::make_shared<testsupport::RecordingNotify>());
  EXPECT_EQ(engine.Run(), kRegistryWriteFailed);
  EXPECT_TRUE(LogHolds(Logger::Instance().path(), "set pre registery fail"));
  EXPECT_TRUE(SetupsRun(Record()).empty());
  // No unpack folder for store: extraction never began.
  EXPECT_FALSE(fs::exists(GlobalConfig::Instance().data_dir / "Component" / "store"));
  EXPECT_FALSE(KeyExists(reg::Root::kLocalMachine, ClientKey()));
}

// With SIGCHLD ignored the system reaps the setup program itself: its exit code is lost, and a
// lost exit code is no success.
TEST_F(InstallStage, ASetupWhoseEndCannotBeObservedFails) {
  Serve({Product()});
  // With SIGCHLD set to SIG_IGN the kernel reaps children at once, so a wait for the setup finds
  // no child and fails with ECHILD.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  Install engine(std::make_shared<testsupport::RecordingNotify>());
  const int result = engine.Run();
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(result, kSetupFailed);
  // The ECHILD from the failed wait is kept in detail_code_0, while error_code is kSetupFailed.
  EXPECT_EQ(GlobalConfig::Instance().detail_code_0, ECHILD);
  // Names the component whose setup could not be observed.
  EXPECT_EQ(GlobalConfig::Instance().current_component.Get(), "store");
  EXPECT_EQ(SetupsRun(Record()).size(), 1u);
}

// An install-only run takes the list an earlier download-only run cached; it drops the list only
// once the install has succeeded, so a failed run can be tried again with it.
TEST_F(InstallStage, AnInstallOnlyRunDropsTheCachedListOnlyAfterSuccess) {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_action = kInstallOnly;
  config.sdk_product = "sdk.x";
  // Ending "5" makes the recorder's Setup.exe exit with 5, so the first run fails in setup with
  // detail 5.
  const Archive failing = {"store", kComponentProduct, Pack(work_, "store", ProductEntries("5"))};
  ClientUpdateInfo info;
  info.version = "7.1.0.0";
  // The list entry carries the failing archive's size and MD5, matching the file written to the
  // download folder below.
  info.components = {data::Component{failing.bytes.size(), kComponentProduct, "store",
                                     server().Url("/a/store.7z"), Md5Of(failing.bytes), "1.0"}};
  // Cached under channel 2000, which is where an install-only run reads the list instead of asking
  // the service.
  oem::OemTable().SaveClientUpdateInfo(2000, info);
  WriteFile(DownloadDir() / "store.7z", failing.bytes);
  {
    Install engine(std::make_shared<testsupport::RecordingNotify>());
    EXPECT_EQ(engine.Run(), kSetupFailed);
    EXPECT_EQ(config.detail_code_0, 5);
  }
  // After the failed run the cached list is still there for another try.
  EXPECT_TRUE(oem::OemTable().LoadClientUpdateInfo(2000).has_value());

  // The failed run left its codes in the shared config; they are cleared before the second run.
  config.error_code = config.detail_code_0 = 0;
  // The same path now holds a product whose setup exits normally.
  WriteFile(DownloadDir() / "store.7z", Product().bytes);
  {
    Install engine(std::make_shared<testsupport::RecordingNotify>());
    EXPECT_EQ(engine.Run(), 0);
  }
  EXPECT_FALSE(oem::OemTable().LoadClientUpdateInfo(2000).has_value());
  EXPECT_EQ(ReadText(reg::Root::kLocalMachine, ClientKey(), L"Version"), "7.1.0.0");
  EXPECT_EQ(RequestsTo("/"), 0);  // nothing asked of the service
  // One setup run per engine run, the failed one included.
  EXPECT_EQ(SetupsRun(Record()).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The engine in its own process.

// What one zv_engine run printed and how it ended.
struct EngineRun {
  // Stays -1 when zv_engine cannot start; otherwise the value Wait returns.
  int exit = -1;
  std::vector<json> told;  // the status lines
  // Null when no line carried "result".
  json result;             // the closing line's "result"
};

class EngineEndToEnd : public DownloadFixture {
 public:
  void SetUp() override {
    DownloadFixture::SetUp();
    // Used by the tests that do not make a FreshRoot.
    shared_root_ = testsupport::SandboxDir();
  }
  void TearDown() override {
    // Drops the test hives UseHivesOf set, so later tests read the default hives again.
    reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr);
    reg::SetHiveForTesting(reg::Root::kCurrentUser, nullptr);
  }

  // The three components of the service's list, in list order.
  std::vector<Archive> Components(const fs::path& work, const std::string& product_ending = "",
                                  const std::string& vm_ending = "") {
    // Kept in members so each unpacked folder can be compared with what was packed.
    product_entries_ = ProductEntries(product_ending);
    vm_entries_ = SetupEntries(vm_ending);
    // The vm tree gets one more file, so its unpacked folder differs from a bare setup tree.
    vm_entries_.push_back({"vm/image.bin", Bytes(64 * 1024, 'v')});
    android_entries_ = SetupEntries();
    android_entries_.push_back({"system/build.prop", "ro.build=1"});
    // Store comes first in the list; the failure rows depend on that order when counting which
    // setups ran.
    return {{"store", kComponentProduct, Pack(work, "store", product_entries_)},
            {"vm", kComponentVirtualisation, Pack(work, "vm", vm_entries_)},
            {"android", kComponentAndroidImage, Pack(work, "android", android_entries_)}};
  }

  // Runs zv_engine with `root` as its ZERIVIVO_ROOT, its folders under `work`, the install
  // configuration `install_config` and the installer options `options`. `while_running` is
  // called once the process runs.
  EngineRun RunEngine(const fs::path& root, const fs::path& work, const json& install_config,
                      const std::vector<std::string>& options,
                      const std::function<void(const platform::process::Child&)>& while_running = {}) {
    // The config goes into a file in `work`; zv_engine gets that file's path and `work` as its
    // first two arguments, with `options` after them.
    const fs::path config_file = work / "install-config.json";
    WriteFile(config_file, install_config.dump());
    std::vector<std::string> args = {config_file.string(), work.string()};
    args.insert(args.end(), options.begin(), options.end());

    // Both ends close on exec; the child gets the write end only through stdout_fd.
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    platform::process::StartOptions start;
    start.stdout_fd = pipe_fds[1];
    // ZERIVIVO_ROOT holds the engine's files, ZERIVIVO_SERVICE_BASE points it at the scripted
    // service, and ZV_RECORDER_OUT tells each recorder setup where to append its run.
    start.environment = {{"ZERIVIVO_ROOT", root.string()},
                         {"ZERIVIVO_SERVICE_BASE", server().Url("")},
                         {"ZV_RECORDER_OUT", (work / "setups.log").string()},
                         {"TMPDIR", "/tmp"}};
    platform::process::StartResult started = platform::process::Start(ZV_ENGINE_PATH, args, start);
    ::close(pipe_fds[1]);
    EngineRun run;
    if (started.error != 0) {
      ADD_FAILURE() << "zv_engine cannot start: " << started.error;
      ::close(pipe_fds[0]);
      return run;
    }
    // Called before any output is read, so the callback sees the process while it is still
    // running.
    if (while_running) while_running(started.child);
    std::string out;
    char buffer[4096];
    // Reads until end of file, retrying after EINTR and stopping on any other error.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    // Waited for only after the pipe is drained, so a child that writes more than the pipe holds
    // is not left blocked on a full pipe.
    run.exit = started.child.Wait();
    std::istringstream lines(out);
    // The bus layer prints its own notices on standard output too.
    for (std::string line; std::getline(lines, line);) {
      // Only lines that start with '{' are taken as JSON; one that starts so but does not parse
      // makes json::parse throw and fails the test.
      if (line.empty() || line.front() != '{') continue;
      const json value = json::parse(line);
      // The closing line is known by its "result" key; if more than one line has it, the last one
      // wins.
      if (value.contains("result")) {
        run.result = value.at("result");
      } else {
        run.told.push_back(value);
      }
    }
    return run;
  }

  // A root of its own for one run: its hives, temporary folder and databases start empty.
  static fs::path FreshRoot(const std::string& name) { return testsupport::MakeTestDir("root-" + name); }

  // Reads the hives of `root` from now on.
  static void UseHivesOf(const fs::path& root) {
    // HOME is made relative so it can be joined below the root: with HOME at /home/u, the user
    // hive is root/home/u/.local/share/zerivivo/registry/HKCU.db.
    const fs::path home = fs::path(std::getenv("HOME")).relative_path();
    reg::SetHiveForTesting(reg::Root::kLocalMachine,
                           std::make_shared<reg::SqliteBackend>(root / "var/lib/zerivivo/registry/HKLM.db",
                                                                reg::SqliteBackend::Scope::kMachine));
    reg::SetHiveForTesting(reg::Root::kCurrentUser,
                           std::make_shared<reg::SqliteBackend>(root / home / ".local/share/zerivivo/registry/HKCU.db",
                                                                reg::SqliteBackend::Scope::kUser));
  }

  static fs::path EngineLog(const fs::path& root) {
    // The log sits under the root's tmp folder, in a folder named after the effective user id,
    // such as zerivivo-1000.
    return root / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) / "Corvane/Zerivivo/zv_engine.log";
  }

  // The status word of the one record in the install-status database under `root`.
  static std::string StoredWord(const fs::path& root) {
    // Walks the whole root and reads the first install_states.db it finds; "<no database>" when
    // there is none.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() != "install_states.db") continue;
      SQLite::Database db(entry.path().string(), SQLite::OPEN_READONLY);
      SQLite::Statement query(db, "SELECT install_state FROM install_states");
      std::string word;
      while (query.executeStep()) word = json::parse(query.getColumn(0).getString()).at("status");
      return word;
    }
    return "<no database>";
  }

  static json Config(int create_service = 1) {
    // Every run uses channel 2000; create_service 0 gives each setup "--no-create-service" "".
    return {{"channel_id", 2000}, {"client_type", -1}, {"create_service", create_service},
            {"auto_start_market", 1}, {"app_id", "app.x"}};
  }

  std::vector<TreeEntry> product_entries_, vm_entries_, android_entries_;
  fs::path shared_root_;
};

TEST_F(EngineEndToEnd, InstallsEveryComponentAndRecordsTheInstall) {
  const fs::path work = testsupport::MakeTestDir("e2e");
  Serve(Components(work));
  // Runs in shared_root_, so its registry is read below from the default hives.
  const EngineRun run = RunEngine(shared_root_, work, Config(),
                                  {"--engine-type", "1", "--install-action", "0", "--install-ui", "1"});
  ASSERT_EQ(run.exit, 0) << run.result.dump();
  EXPECT_EQ(run.result.at("code"), 0);
  EXPECT_EQ(run.result.at("current_component"), "");

  // Each setup once, in list order, with exactly the install arguments.
  const auto setups = SetupsRun(work / "setups.log");
  ASSERT_EQ(setups.size(), 3u);
  const std::vector<std::string> names = {"store", "vm", "android"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(setups[i].first, names[i]);
    // create_service is 1, so no setup gets "--no-create-service".
    EXPECT_EQ(setups[i].second, SetupArguments(false));
  }
  const fs::path components = work / "data" / "Component";
  EXPECT_EQ(TreeOf(components / "store"), TreeOf(product_entries_));
  EXPECT_EQ(TreeOf(components / "vm"), TreeOf(vm_entries_));
  EXPECT_EQ(TreeOf(components / "android"), TreeOf(android_entries_));
  // The SDK-mode window's install drops each archive once its setup has run.
  for (const std::string& name : names) EXPECT_FALSE(fs::exists(components / (name + ".7z"))) << name;

  // The told stages: 1, 3..., 5, 6 per component with (i+1)/n, 7, 8.
  std::vector<json> installing;
  for (const json& status : run.told) {
    if (status.at("stage") == kInstalling) installing.push_back(status);
  }
  ASSERT_EQ(installing.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(installing[i].at("total"), 3);
    // The i-th installing status reports (i+1)/3 of the work: about 33.3, 66.7 and 100.
    EXPECT_NEAR(installing[i].at("percent").get<double>(), (i + 1) * 100.0 / 3, 1e-9);
  }
  EXPECT_EQ(run.told.back().at("stage"), kFinish);

  // The status words, the download's "active" reports shown once.
  std::vector<std::string> words;
  for (const std::string& word : Words(false)) {
    // Runs of "active" collapse into one, so the check does not depend on how many progress
    // reports the download made.
    if (word != "active" || words.empty() || words.back() != "active") words.push_back(word);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"INIT", "active", "complete", "BeginInstall", "Installing", "Installing",
                                             "Installing", "Installed"}));
  EXPECT_EQ(StoredWord(shared_root_), "Installed");

  // The registry record, read back from the engine's own hives.
  reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr);
  reg::SetHiveForTesting(reg::Root::kCurrentUser, nullptr);
  const reg::Root machine = reg::Root::kLocalMachine;
  EXPECT_EQ(ReadText(machine, ClientKey(), L"InstallPath"), (work / "install").string());
  EXPECT_EQ(ReadText(machine, ClientKey(), L"ZerivivoData"), (work / "data").string());
  EXPECT_EQ(ReadText(machine, ClientKey(), L"Version"), "5.0.0.1");
  // No in-progress mark is left once the install is complete.
  EXPECT_EQ(ReadQword(machine, ClientKey(), L"InstallInProgress"), std::nullopt) << "the install is complete";
  EXPECT_EQ(ReadText(machine, ClientKey(), L"ExperimentId"), "");
  // ClientType is 0 in both hives when the Android image is installed; without it the next test
  // expects 1.
  EXPECT_EQ(ReadQword(machine, ClientKey(), L"ClientType"), 0u);
  EXPECT_EQ(ReadQword(reg::Root::kCurrentUser, ClientKey(), L"ClientType"), 0u);
  EXPECT_EQ(ReadQword(machine, ClientKey(), L"OemCounter"), 1u);
  const std::string settings = utils::WideToUtf8(ClientPaths::Instance().GetSettingsKey());
  EXPECT_EQ(ReadQword(machine, settings, L"ZerivivoAutoStartSwitch"), 1u);
  EXPECT_EQ(ReadQword(machine, settings, L"AppStoreAutoStartSwitch"), 1u);
  // The product's folder must sit directly under the configured install folder.
  const fs::path product = utils::WideToUtf8(ClientPaths::Instance().GetComponentRoot(1));
  EXPECT_EQ(product.parent_path(), work / "install");
  EXPECT_EQ(ReadText(machine, kUninstallKey, L"UninstallString"), (product / "Uninstall.exe").string());
  EXPECT_EQ(ReadText(machine, kUninstallKey, L"DisplayIcon"), (product / "Uninstall.exe").string());
  EXPECT_EQ(ReadText(machine, kUninstallKey, L"DisplayName"), "BriselPavoli");
  EXPECT_EQ(ReadText(machine, kUninstallKey, L"DisplayVersion"), "5.0.0.1");
  EXPECT_EQ(ReadText(machine, kUninstallKey, L"Publisher"), "Corvane");
  EXPECT_TRUE(KeyExists(reg::Root::kClassesRoot, "Zerivivo"));
  // The Zerivivo class's open command has to contain the launcher's full path.
  EXPECT_NE(ReadText(reg::Root::kClassesRoot, "Zerivivo\\shell\\open\\command", L"").find(
                (product / "DirizavuRerivare.exe").string()),
            std::string::npos);
}

// Without the Android subsystem the client type is 1; with create_service 0 every setup gets
// "--no-create-service" ""; outside the SDK-mode window the archives stay for the next run.
TEST_F(EngineEndToEnd, WithoutTheAndroidSubsystemAndWithoutTheService) {
  const fs::path root = FreshRoot("no-android");
  const fs::path work = testsupport::MakeTestDir("no-android");
  std::vector<Archive> archives = Components(work);
  // Drops android, the last archive in list order.
  archives.pop_back();
  Serve(archives);
  // Config(0) turns create_service off.
  const EngineRun run = RunEngine(root, work, Config(0), {"--engine-type", "1"});
  ASSERT_EQ(run.exit, 0) << run.result.dump();
  const auto setups = SetupsRun(work / "setups.log");
  ASSERT_EQ(setups.size(), 2u);
  for (const auto& setup : setups) EXPECT_EQ(setup.second, SetupArguments(true));
  // Store's archive is still there after its setup has run.
  EXPECT_TRUE(fs::exists(work / "data/Component/store.7z"));
  UseHivesOf(root);
  EXPECT_EQ(ReadQword(reg::Root::kLocalMachine, ClientKey(), L"ClientType"), 1u);
  EXPECT_EQ(ReadQword(reg::Root::kCurrentUser, ClientKey(), L"ClientType"), 1u);
  EXPECT_EQ(StoredWord(root), "Installed");
}

// One failing run per row, each in a fresh sandbox.
struct FailureCase {
  std::string name;
  // Makes the service's list and routes (and anything else the row needs) in `work` / `root`.
  std::function<void(EngineEndToEnd&, const fs::path& work, const fs::path& root)> prepare;
  // Checked both as the process exit code and as the result's "code".
  int code;
  // The word stored in install_states.db under the row's root.
  std::string last_word;
  // Empty skips the check; a first value of -1 stands for any nonzero downloader code.
  std::vector<int32_t> details;  // detail_code_0..2
  std::string error_message;     // "" when not checked; "<root>" replaced by the root
  std::string current_component;
  // The component folder names of the setups that ran, in order.
  std::vector<std::string> setups_run;
  std::vector<std::string> log_lines;  // each expected in the log, "N×text" for a count
};

TEST_F(EngineEndToEnd, FailuresEndTheRunAndLeaveNoRecord) {
  // Turns a list of archives into a prepare step that only serves them.
  const auto serve = [](std::vector<Archive> archives) {
    return [archives](EngineEndToEnd& test, const fs::path&, const fs::path&) { test.Serve(archives); };
  };
  // A product whose setup ends with `ending`, optionally without its icon and with another mode
  // for Setup.exe; 0644 leaves it not executable.
  const auto product_with = [](const std::string& ending, bool icon = true, mode_t setup_mode = 0755) {
    return [=](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
      std::vector<TreeEntry> entries = ProductEntries(ending, icon);
      entries.front().mode = setup_mode;
      test.Serve({{"store", kComponentProduct, Pack(work, "store", entries)}});
    };
  };
  // A product with `extra` entries, packed with `pack`, for archives that extraction has to
  // refuse.
  const auto bad_product = [](const PackOptions& pack, std::vector<TreeEntry> extra = {}) {
    return [=](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
      std::vector<TreeEntry> entries = ProductEntries();
      entries.insert(entries.end(), extra.begin(), extra.end());
      test.Serve({{"store", kComponentProduct, Pack(work, "store", entries, pack)}});
    };
  };

  // With no setup run listed, a row fails before any setup starts; details of 0 and an empty error
  // message leave those checks to the code and the log.
  const std::vector<FailureCase> cases = {
      {"md5 mismatch",
       [](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
         const Archive product = {"store", kComponentProduct, Pack(work, "store", ProductEntries())};
         json component = ComponentJson(test.server(), product);
         // The list's md5 is replaced, so the served archive's real digest no longer matches the
         // one the list gives.
         component["md5"] = std::string(32, '0');
         test.server().SetRoute("/a/store.7z", Route{.body = product.bytes});
         test.server().SetRoute(kClientUpdatePath, Route{.body = AnswerFor(json::array({component})).dump()});
       },
       kMd5Mismatch, "error", {1, 0, 0}, "", "store", {}, {"download fail"}},
      {"flipped data byte",
       [](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
         std::vector<TreeEntry> entries = ProductEntries();
         entries.push_back({"payload.bin", std::string(4096, 'P')});
         // Stored packing keeps the 4096 'P' bytes as they are, so a byte inside them can be found
         // and flipped.
         std::string bytes = Pack(work, "store", entries, {.stored = true, .rename = std::nullopt});
         const size_t at = bytes.find(std::string(4096, 'P'));
         ASSERT_NE(at, std::string::npos);
         // Changes the data while the archive still downloads with the size and MD5 the service
         // gives; the log must then hold the extraction failure exactly three times.
         bytes[at + 100] = 'Q';
         test.Serve({{"store", kComponentProduct, bytes}});
       },
       kUnspecifiedFailure, "InstallError", {0, 0, 0}, "", "store", {},
       {"3×extract file fail", "install comps fail"}},
      {"entry leading out", bad_product({.stored = false, .rename = std::make_pair("DirizavuRerivare.exe", "../x")}),
       kUnspecifiedFailure, "InstallError", {0, 0, 0}, "", "store", {}, {"3×extract file fail"}},
      {"link entry", bad_product({}, {{"escape", "../../../outside", 0644, true}}), kUnspecifiedFailure,
       "InstallError", {0, 0, 0}, "", "store", {}, {"3×extract file fail"}},
      {"no icon", product_with("", false), kFileNotLanded, "InstallError", {0, 0, 0}, "apk.ico", "store", {},
       {"install comps fail"}},
      {"setup exits 5",
       [](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
         // Ending "5" is for vm, second in the list: store's setup runs, vm's fails with 5, and
         // android's never starts.
         std::vector<Archive> archives = test.Components(work, "", "5");
         test.Serve(archives);
       },
       kSetupFailed, "InstallError", {5, 0, 0}, "", "vm", {"store", "vm"}, {"execute setup fail, code: 5"}},
      {"setup killed", product_with("signal 9"), kSetupFailed, "InstallError", {137, 0, 0}, "", "store", {"store"},
       {"install comps fail"}},
      {"setup not executable", product_with("", true, 0644), kSetupFailed, "InstallError", {EACCES, 0, 0}, "",
       "store", {}, {"install comps fail"}},
      {"install-resources folder is a file",
       [serve](EngineEndToEnd& test, const fs::path& work, const fs::path& root) {
         // A file placed at the folder path where the engine writes 7za.dll makes that write fail
         // with ENOTDIR; the expected message is that path under the row's root.
         const fs::path folder =
             root / "tmp" / ("zerivivo-" + std::to_string(::geteuid())) / "Corvane/Zerivivo/install-resources";
         WriteFile(folder, "not a folder");
         serve({{"store", kComponentProduct, Pack(work, "store", ProductEntries())}})(test, work, root);
       },
       kUnzipToolWriteFailed, "InstallError", {ENOTDIR, 0, 0},
       "<root>/tmp/zerivivo-" + std::to_string(::geteuid()) + "/Corvane/Zerivivo/install-resources/7za.dll", "", {},
       {"release 7za fail"}},
      {"client-update 503",
       [](EngineEndToEnd& test, const fs::path&, const fs::path&) {
         // The list request itself fails, so no component is current and the row skips the detail
         // check.
         test.server().SetRoute(kClientUpdatePath, Route{.body = "busy", .status = 503});
       },
       kClientUpdateRequestFailed, "error", {}, "", "", {}, {"request compinfo fail"}},
      {"archive 503",
       [](EngineEndToEnd& test, const fs::path& work, const fs::path&) {
         const Archive product = {"store", kComponentProduct, Pack(work, "store", ProductEntries())};
         test.Serve({product});
         // Set after Serve, so the list is served but the archive answers 503, which shows up as
         // detail_code_2.
         test.server().SetRoute("/a/store.7z", Route{.body = "busy", .status = 503});
       },
       kDownloadFailed, "error", {-1, 0, 503}, "", "store", {}, {"download fail"}},
  };

  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::string slug = c.name;
    // Spaces become dashes for folder names: "md5 mismatch" gives root-md5-mismatch and
    // fail-md5-mismatch.
    std::replace(slug.begin(), slug.end(), ' ', '-');
    const fs::path root = FreshRoot(slug);
    const fs::path work = testsupport::MakeTestDir("fail-" + slug);
    c.prepare(*this, work, root);
    // A failing ASSERT inside prepare returns only from that lambda; this stops the whole test as
    // well.
    if (HasFatalFailure()) return;
    const EngineRun run = RunEngine(root, work, Config(), {"--engine-type", "1"});

    EXPECT_EQ(run.exit, c.code);
    ASSERT_FALSE(run.result.is_null());
    EXPECT_EQ(run.result.at("code"), c.code);
    EXPECT_EQ(StoredWord(root), c.last_word);
    if (!c.details.empty()) {
      const std::vector<int32_t> details = {run.result.at("detail_code_0"), run.result.at("detail_code_1"),
                                            run.result.at("detail_code_2")};
      if (c.details[0] == -1) {  // the downloader's code: some failure
        EXPECT_NE(details[0], 0);
        EXPECT_EQ(std::vector<int32_t>(details.begin() + 1, details.end()),
                  std::vector<int32_t>(c.details.begin() + 1, c.details.end()));
      } else {
        EXPECT_EQ(details, c.details);
      }
    }
    if (!c.error_message.empty()) {
      std::string expected = c.error_message;
      // rfind at position 0 tests for the prefix, and substr(6) drops the six characters of
      // "<root>".
      if (expected.rfind("<root>", 0) == 0) expected = root.string() + expected.substr(6);
      EXPECT_EQ(run.result.at("error_message"), expected);
    }
    EXPECT_EQ(run.result.at("current_component"), c.current_component);
    std::vector<std::string> ran;
    for (const auto& setup : SetupsRun(work / "setups.log")) ran.push_back(setup.first);
    EXPECT_EQ(ran, c.setups_run);

    const std::string log = ReadFile(EngineLog(root));
    for (const std::string& line : c.log_lines) {
      // "×" is more than one byte in UTF-8, so its own size is skipped: "3×extract file fail"
      // counts "extract file fail" and expects 3.
      const size_t times = line.find("×");
      if (times == std::string::npos) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
      } else {
        EXPECT_EQ(Count(log, line.substr(times + std::string("×").size())), std::stoul(line.substr(0, times))) << line;
      }
    }

    // Reads this row's hives, then drops them so the next row and later tests read their own.
    UseHivesOf(root);
    EXPECT_FALSE(KeyExists(reg::Root::kLocalMachine, ClientKey()));
    EXPECT_FALSE(KeyExists(reg::Root::kCurrentUser, ClientKey()));
    EXPECT_FALSE(KeyExists(reg::Root::kLocalMachine, kUninstallKey));
    EXPECT_FALSE(KeyExists(reg::Root::kClassesRoot, "Zerivivo"));
    reg::SetHiveForTesting(reg::Root::kLocalMachine, nullptr);
    reg::SetHiveForTesting(reg::Root::kCurrentUser, nullptr);

    // Nothing outside the unpack folders: the component folder holds archives and unpack folders
    // only, the data folder nothing else, and no link made it out of an archive.
    std::error_code error;
    // The error_code keeps a missing folder from throwing; the loop then has nothing to check.
    for (const auto& entry : fs::directory_iterator(work / "data", error)) {
      EXPECT_EQ(entry.path().filename(), "Component");
    }
    for (const auto& entry : fs::directory_iterator(work / "data" / "Component", error)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "store" || name == "vm" || name == "android" || name.ends_with(".7z")) << name;
    }
    // symlink_status, so a link whose target is missing still counts as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "data/Component/store/escape")));
    // Resolved from data/Component/store, the link target ../../../outside would name this path.
    EXPECT_FALSE(fs::exists(work / "outside"));
  }
}

// Killed mid-download, the engine resumes from its index on the next run: what the index
// recorded as arrived is not asked for again.
TEST_F(EngineEndToEnd, AKilledRunResumesFromItsIndex) {
  const fs::path root = FreshRoot("killed");
  const fs::path work = testsupport::MakeTestDir("killed");
  std::vector<TreeEntry> entries = ProductEntries();
  // A 16 MiB payload stored without compression keeps the download running long enough to be
  // killed midway.
  entries.push_back({"payload.bin", Bytes(16 * 1024 * 1024, 'k')});
  const Archive product = {"store", kComponentProduct, Pack(work, "store", entries, {.stored = true, .rename = std::nullopt})};
  Serve({product});
  // Slow enough that the download is still running at the downloader's first index write.
  server().SetThrottle(512 * 1024, 1024 * 1024);

  // The downloader's index lies beside the archive.
  const fs::path index = work / "data/Component/store.7z.segindex";
  int64_t recorded = 0;
  const EngineRun killed =
      RunEngine(root, work, Config(), {"--engine-type", "1"}, [&](const platform::process::Child& child) {
        // Wait (generously) until the index records bytes that arrived, then kill.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
          const std::string text = ReadFile(index);
          // Only the text from the first '{' to the last '}' is parsed, and without exceptions,
          // because the file may be caught half written.
          const size_t open = text.find('{'), close = text.rfind('}');
          if (open != std::string::npos && close != std::string::npos) {
            const json value = json::parse(text.substr(open, close - open + 1), nullptr, false);
            int64_t done = 0;
            if (!value.is_discarded()) {
              // The bytes recorded as arrived are the sum of the slices' capacities.
              for (const json& slice : value.at("slices")) done += slice.at("capacity").get<int64_t>();
            }
            if (done > 0) {
              EXPECT_TRUE(child.Signal(SIGKILL));
              return;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the index never recorded arrived bytes";
        child.Signal(SIGKILL);
      });
  // A child killed by SIGKILL is reported as 128 plus the signal number.
  ASSERT_EQ(killed.exit, 128 + SIGKILL);
  // The index as the killed run left it.
  {
    const std::string text = ReadFile(index);
    const json value = json::parse(text.substr(text.find('{'), text.rfind('}') - text.find('{') + 1));
    for (const json& slice : value.at("slices")) recorded += slice.at("capacity").get<int64_t>();
  }
  ASSERT_GT(recorded, 0);

  // No throttle for the resumed run.
  server().SetThrottle(0, 0);
  // Only requests made after this point belong to the second run.
  const size_t before = server().Recorded().size();
  const EngineRun again = RunEngine(root, work, Config(), {"--engine-type", "1"});
  ASSERT_EQ(again.exit, 0) << again.result.dump();
  const int64_t size = static_cast<int64_t>(product.bytes.size());
  int64_t asked = 0;
  const std::regex range("bytes=(\\d+)-(\\d*)");
  const std::vector<testsupport::RecordedRequest> recorded_requests = server().Recorded();
  for (size_t i = before; i < recorded_requests.size(); ++i) {
    const testsupport::RecordedRequest& request = recorded_requests[i];
    if (request.method != "GET" || request.path != "/a/store.7z") continue;
    std::smatch match;
    // A GET without a matching Range header counts as a request for the whole file.
    if (!std::regex_match(request.range, match, range)) {
      asked += size;  // the whole file
      continue;
    }
    const int64_t first = std::stoll(match[1]);
    // An open range "bytes=N-" runs to the last byte: with a size of 1000 and N of 400, that is
    // 600 bytes.
    const int64_t last = match[2].length() > 0 ? std::stoll(match[2]) : size - 1;
    asked += last - first + 1;
  }
  // The resumed run may ask for at most what the index had not recorded as arrived.
  EXPECT_LE(asked, size - recorded);
  EXPECT_EQ(TreeOf(work / "data/Component/store"), TreeOf(entries));
  EXPECT_EQ(SetupsRun(work / "setups.log").size(), 1u);
}

}  // namespace
}  // namespace installtest
