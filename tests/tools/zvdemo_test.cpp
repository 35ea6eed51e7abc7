#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fs/locations.h"
#include "platform/process/spawn.h"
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

TEST(ZvdemoTool, UnderAnotherNameOnlyPrintsItsUsage) {
  const fs::path dir = testsupport::MakeTestDir("names");
  fs::copy_file(ZVDEMO_PATH, dir / "setup.exe");
  EXPECT_EQ(RunProgram(ZVDEMO_PATH, {"--install", "1"}), 2);
  EXPECT_EQ(RunProgram(dir / "setup.exe", kSetupOptions), 2);
  EXPECT_FALSE(fs::exists(StartsFile()));
}

}  // namespace
