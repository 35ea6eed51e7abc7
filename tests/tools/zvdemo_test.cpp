#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
#include "tests/support/bus_peer_client.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const std::vector<std::string> kSetupOptions = {"--install", "1", "--no-create-desktop-link", "1",
                                                "--no-create-start-menu-link", "1"};

int RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  const platform::process::StartResult started = platform::process::Start(program.string(), args);
  EXPECT_EQ(started.error, 0) << program;
  return started.child.valid() ? started.child.Wait() : -1;
}

fs::path StartsFile() { return platform::fs::UnderRoot("/var/log/zvdemo/starts.jsonl"); }

// A component folder as the installer unpacks it: zvdemo as Setup.exe and as the store client,
// a plain file as the uninstaller, and the manifest.
class ZvdemoSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    component_ = testsupport::MakeTestDir("component");
    install_ = testsupport::MakeTestDir("install");
    fs::copy_file(ZVDEMO_PATH, component_ / "Setup.exe");
    fs::copy_file(ZVDEMO_PATH, component_ / "DuroviraZuraz.exe");
    WriteFile(component_ / "Uninstall.exe", "uninstaller");
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key(), L"InstallPath",
                                      utils::Utf8ToWide(install_.string())));
    WriteManifest(0, {{{"file", "DuroviraZuraz.exe"}, {"to", "Application/2.3.4.5"}},
                      {{"file", "Uninstall.exe"}, {"to", "Application"}}});
  }
  void TearDown() override {
    utils::RegDeleteTree(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key());
    fs::remove(StartsFile());
  }

  void WriteManifest(int exit_code, const nlohmann::json& copies) {
    WriteFile(component_ / "zvdemo-manifest.json",
              nlohmann::json{{"component", "zerivivo"}, {"type", 1}, {"version", "2.3.4.5"},
                             {"exit_code", exit_code}, {"copies", copies}}
                  .dump());
  }
  std::wstring ProductVersion() const { return ClientPaths::Instance().GetComponentVersion(1); }

  fs::path component_;
  fs::path install_;
};

// With or without the service option, the files land where the installer later looks for them
// and the product's version is recorded under its own key; the copied store then records its
// start with its arguments.
TEST_F(ZvdemoSetup, InstallsTheComponentAndTheCopiedStoreRecordsItsStart) {
  std::vector<std::string> with_service = kSetupOptions;
  with_service.insert(with_service.begin() + 4, {"--no-create-service", ""});
  for (const std::vector<std::string>& options : {kSetupOptions, with_service}) {
    fs::remove_all(install_ / "Application");
    utils::RegDeleteTree(HKEY_LOCAL_MACHINE, ClientPaths::Instance().GetRegistryKey(1));
    ASSERT_EQ(RunProgram(component_ / "Setup.exe", options), 0);
    EXPECT_EQ(ReadFile(install_ / "Application" / "Uninstall.exe"), "uninstaller");
    EXPECT_EQ(ProductVersion(), L"2.3.4.5");
    EXPECT_TRUE(fs::is_directory(StartsFile().parent_path()));
  }
  EXPECT_FALSE(ClientPaths::Instance().CheckClientInstalled()) << "Zerivivo.exe is not in this archive";

  const fs::path store = install_ / "Application" / "2.3.4.5" / "DuroviraZuraz.exe";
  ASSERT_EQ(RunProgram(store, {"--pseudo-protocol", "zerivivo://client/windowActive?a=1&b=2", "--silent", ""}), 0);
  ASSERT_EQ(RunProgram(store, {}), 0);
  EXPECT_EQ(ReadFile(StartsFile()),
            "{\"args\":[\"--pseudo-protocol\",\"zerivivo://client/windowActive?a=1&b=2\",\"--silent\",\"\"],"
            "\"program\":\"DuroviraZuraz.exe\"}\n"
            "{\"args\":[],\"program\":\"DuroviraZuraz.exe\"}\n");
}

// Anything but the installer's setup options is refused with 2 before anything is done.
TEST_F(ZvdemoSetup, RefusesOtherCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--install", "1", "--no-create-desktop-link", "1"},
      {"--install", "0", "--no-create-desktop-link", "1", "--no-create-start-menu-link", "1"},
      {"--install", "1", "--no-create-desktop-link", "1", "--no-create-service", "1", "--no-create-start-menu-link",
       "1"},
      {"--install", "1", "--no-create-desktop-link", "1", "--no-create-start-menu-link", "1", "--silent", ""},
      {"--install", "1", "--install", "1", "--no-create-desktop-link", "1", "--no-create-start-menu-link", "1"},
      {"--install", "1", "--no-create-desktop-link", "1", "--no-create-start-menu-link"},
      {"install", "1", "--no-create-desktop-link", "1", "--no-create-start-menu-link", "1"},
  };
  for (const std::vector<std::string>& args : refused) {
    EXPECT_EQ(RunProgram(component_ / "Setup.exe", args), 2) << nlohmann::json(args).dump();
  }
  EXPECT_FALSE(fs::exists(install_ / "Application"));
  EXPECT_EQ(ProductVersion(), L"1.0.0.0");
}

// A manifest's failing exit code is the program's and nothing is installed; a manifest that
// would copy outside the install folder or a missing install path fail with 1.
TEST_F(ZvdemoSetup, FailuresInstallNothing) {
  WriteManifest(5, {{{"file", "Uninstall.exe"}, {"to", "Application"}}});
  EXPECT_EQ(RunProgram(component_ / "Setup.exe", kSetupOptions), 5);

  const fs::path outside = install_.parent_path() / "outside";
  for (const nlohmann::json& copy :
       {nlohmann::json{{"file", "Uninstall.exe"}, {"to", "../outside"}},
        nlohmann::json{{"file", "Uninstall.exe"}, {"to", outside.string()}},
        nlohmann::json{{"file", "../component/Uninstall.exe"}, {"to", "Application"}},
        nlohmann::json{{"file", "Uninstall.exe"}, {"to", "Application\\..\\.."}},
        nlohmann::json{{"file", "Uninstall.exe"}, {"to", 7}}}) {
    WriteManifest(0, {copy});
    EXPECT_EQ(RunProgram(component_ / "Setup.exe", kSetupOptions), 1) << copy.dump();
  }
  WriteManifest(0, {{{"file", "Uninstall.exe"}, {"to", "Application"}}});
  utils::RegDeleteTree(HKEY_LOCAL_MACHINE, ClientPaths::Instance().client_key());
  EXPECT_EQ(RunProgram(component_ / "Setup.exe", kSetupOptions), 1);

  EXPECT_FALSE(fs::exists(install_ / "Application"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(ProductVersion(), L"1.0.0.0");
}

// The store stand-in, a zvdemo copy named as the store, beside an installer's end of the bus
// (zv_bus_peer as client type 10008, keeping the app states it is sent).
class ZvdemoStore : public ::testing::Test {
 protected:
  using StateSet = std::multiset<std::pair<std::string, std::string>>;

  void SetUp() override {
    store_ = testsupport::MakeTestDir("store") / "DuroviraZuraz.exe";
    fs::copy_file(ZVDEMO_PATH, store_);
  }
  void TearDown() override { fs::remove_all(StatesFile().parent_path()); }

  static fs::path StatesFile() { return platform::fs::UnderRoot("/var/log/zvdemo/app_states.jsonl"); }
  static std::vector<nlohmann::json> Records() {
    std::vector<nlohmann::json> records;
    std::ifstream in(StatesFile());
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  // The installer's command lines for an app, as the store is started with them.
  static std::vector<std::string> Started(const std::string& command) {
    return {"--from", "1002", "--pseudo-protocol", command, "--silent", ""};
  }
  // Each state and progress of a whole install, in the order the store sends them.
  static std::vector<std::pair<std::string, std::string>> WholeInstall() {
    return {{"app_downloading", "0"},    {"app_downloading", "0.25"}, {"app_downloading", "0.5"},
            {"app_downloading", "0.75"}, {"app_downloading", "1"},    {"app_download_complete", "1"},
            {"app_install_start", "1"},  {"app_installing", "1"},     {"app_install_complete", "1"}};
  }

  fs::path store_;
};

// Asked to install an app (with either of the installer's app commands), the store sends the
// installer the app's states of a whole install and exits; started to come to the front, it
// sends nothing. Handler threads may take packets in any order: the installer's side compares
// them as a set, the store's own record keeps their order.
TEST_F(ZvdemoStore, ReportsTheAppsInstallToTheInstallerOverTheBus) {
  testsupport::BusPeer installer;
  ASSERT_TRUE(testsupport::AskAll(installer, {{"bus-init 10008", "ok"}, {"bus-record 50001", "ok"}}));
  const struct {
    std::string app_id;
    int app_type;
    std::string command;
  } apps[] = {
      {"com.pavoli.one", 3,
       "zerivivo://app/installAndNoticeDownloader?zuq_downloader_channel_id=2000&pkgname=com.pavoli.one&game_type=3"
       "&apk_channel=&silent=1"},
      {"com.pavoli.two", 0,
       "zerivivo://app/callAppAutoAdaptiveEnv?zuq_downloader_channel_id=2000&pkgname=com.pavoli.two&game_type=0"
       "&extra_info=%7B%7D&report_info=&silent=1&app_pullup_type=0"},
  };
  size_t sent = 0;
  for (const auto& app : apps) {
    SCOPED_TRACE(app.app_id);
    ASSERT_EQ(RunProgram(store_, {"--pseudo-protocol", "zerivivo://client/windowActive?zuq_downloader_channel_id=1"
                                                       "&report_info=&silent=0"}),
              0);
    ASSERT_EQ(RunProgram(store_, Started(app.command)), 0);
    sent += WholeInstall().size();
    const nlohmann::json received = nlohmann::json::parse(installer.Ask("bus-records 50001 " + std::to_string(sent)));
    ASSERT_EQ(received.size(), sent) << "nothing for the window-active starts";
    StateSet states;
    for (size_t i = sent - WholeInstall().size(); i < sent; ++i) {
      const nlohmann::json& data = received[i];
      EXPECT_EQ(data.at("app_id"), app.app_id);
      EXPECT_EQ(data.at("is_installing_engine"), false);
      EXPECT_EQ(data.at("app_type"), app.app_type);
      EXPECT_EQ(data.at("engine_name"), "");
      states.emplace(data.at("state"), data.at("progress"));
    }
    const auto whole = WholeInstall();
    EXPECT_EQ(states, StateSet(whole.begin(), whole.end()));
  }
  std::vector<std::pair<std::string, std::string>> recorded;
  for (const nlohmann::json& record : Records()) {
    EXPECT_EQ(record.at("delivered"), true);
    if (record.at("app_id") == "com.pavoli.two") recorded.emplace_back(record.at("state"), record.at("progress"));
  }
  EXPECT_EQ(recorded, WholeInstall());
  EXPECT_EQ(installer.Ask("bus-stop"), "ok");
}

// Without an installer on the bus the store stops after its first state, which nobody took; a
// command without an app reports nothing.
TEST_F(ZvdemoStore, WithoutAnInstallerItStopsAtOnce) {
  ASSERT_EQ(RunProgram(store_, Started("zerivivo://app/installAndNoticeDownloader?pkgname=com.pavoli.alone&silent=1")), 0);
  ASSERT_EQ(RunProgram(store_, Started("zerivivo://app/installAndNoticeDownloader?pkgname=&silent=1")), 0);
  ASSERT_EQ(RunProgram(store_, Started("zerivivo://app/installAndNoticeDownloader?apkname=com.x&silent=1")), 0);
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (nlohmann::json{{"app_id", "com.pavoli.alone"},
                                        {"state", "app_downloading"},
                                        {"progress", "0"},
                                        {"delivered", false}}));
  const std::string starts = ReadFile(StartsFile());
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 3) << "each start recorded";
}

TEST(ZvdemoTool, UnderAnotherNameOnlyPrintsItsUsage) {
  const fs::path dir = testsupport::MakeTestDir("names");
  fs::copy_file(ZVDEMO_PATH, dir / "setup.exe");
  EXPECT_EQ(RunProgram(ZVDEMO_PATH, {"--install", "1"}), 2);
  EXPECT_EQ(RunProgram(dir / "setup.exe", kSetupOptions), 2);
  EXPECT_FALSE(fs::exists(StartsFile()));
}

}  // namespace
