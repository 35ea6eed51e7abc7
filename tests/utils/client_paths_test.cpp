/*
 * Exercises the ClientPaths singleton against in-memory registry hives: each test starts from Init
 * on the product name and a cleared Pel36 cache, stores values through the registry helpers or
 * straight into the fake hives, then checks the keys, folders, versions and switches that
 * ClientPaths derives from them. Several lookups create the folders they return, some reads prefer
 * the user hive, and writes reach the user hive only once the machine hive has taken them. A
 * stored in-progress mark hides an otherwise complete install. Because every test shares the one
 * instance, SetUp must reinitialise it and clear its cache before each test.
 */
#include "utils/client_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/locations.h"
#include "tests/support/fake_registry.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace fs = std::filesystem;
using platform::registry::RawValue;
using testsupport::DwordValue;
using testsupport::FakeRegistry;
using testsupport::QwordValue;
using testsupport::SzValue;

namespace {

// The client key in the narrow form the fake hives take; it must name the same key as
// paths_.client_key(), which the first test pins to this text.
constexpr char kClientKey[] = "SOFTWARE\\Corvane\\Zerivivo";

// ClientPaths over in-memory hives, for the product "Zerivivo".
class ClientPathsTest : public testing::Test {
 protected:
  // Init and the cache reset run before every test because paths_ is the process-wide instance:
  // without the reset, a Pel36 value found in one test would still be returned in the next.
  void SetUp() override {
    paths_.Init(L"Zerivivo");
    paths_.ResetPel36CacheForTesting();
  }

  // Built anew for each test, so each test sees only the values it stores; the registry helpers
  // below read and write these hives.
  FakeRegistry registry_;
  ClientPaths& paths_ = ClientPaths::Instance();
};

// ClientPaths returns wide strings, so expected paths go through their UTF-8 text to compare
// equal.
std::wstring W(const fs::path& p) { return utils::Utf8ToWide(p.string()); }

TEST_F(ClientPathsTest, DefaultsWithNoClientValues) {
  const fs::path install = platform::fs::ProgramFilesDir() / "Corvane" / "Zerivivo";
  EXPECT_EQ(paths_.client_key(), L"SOFTWARE\\Corvane\\Zerivivo");
  EXPECT_EQ(paths_.engine_key(), L"SOFTWARE\\ZerivivoBox");
  EXPECT_EQ(paths_.app_data_dir(), W(platform::fs::AppDataDir() / "Corvane" / "Zerivivo"));
  EXPECT_EQ(paths_.GetEnvKey(), L"SOFTWARE\\Corvane\\Zerivivo\\Env");
  EXPECT_EQ(paths_.GetSettingsKey(), L"SOFTWARE\\Corvane\\Zerivivo\\Settings\\DuroviraZuraz");

  // The installed check needs a registered product version and touches no folder without one.
  EXPECT_FALSE(paths_.CheckClientInstalled());
  EXPECT_FALSE(fs::exists(install));

  // Asking for the install path creates its folder, which is why the installed check above runs
  // first, while the folder is still absent.
  EXPECT_EQ(paths_.GetInstallPath(), W(install));
  EXPECT_TRUE(fs::is_directory(install));
  EXPECT_EQ(paths_.GetDataPath(), W(platform::fs::UnderRoot("/ZerivivoData")));
  EXPECT_EQ(paths_.GetVersion(), L"1.0.0.0");
  for (int c = 0; c < 8; ++c) EXPECT_EQ(paths_.GetComponentVersion(c), L"1.0.0.0") << c;
  EXPECT_EQ(paths_.GetChannelId(), 2000);
  EXPECT_EQ(GetClientType(), -1);
  EXPECT_EQ(paths_.GetExperimentId(), "");
  EXPECT_EQ(paths_.GetPel36(), "");
  EXPECT_FALSE(paths_.IsApiDebugMode());
}

TEST_F(ClientPathsTest, ComponentTables) {
  const std::wstring install = L"/srv/zv";
  // Storing an install path moves every component root below it except index 2, which stays under
  // Program Files.
  utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key(), L"InstallPath", W(platform::fs::UnderRoot(install)));
  // Only component 4 gets a stored version, so its folder ends in 3.2.1 while components 1 and 6
  // fall back to 1.0.0.0.
  utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key() + L"\\VospaRuntime", L"Version", L"3.2.1");
  const std::wstring root = W(platform::fs::UnderRoot(install));
  const std::wstring program_files = W(platform::fs::ProgramFilesDir());

  // In this table only indexes 1, 4 and 6 append a version to the root; 2, 3, 5 and 7 use the root
  // itself, and index 0 has a root but no component folder.
  struct Row {
    int index;
    std::wstring key, component_root, component_dir;
  } rows[] = {
      {0, L"SOFTWARE\\Corvane\\Zerivivo", root + L"/Data", L""},
      {1, L"SOFTWARE\\Corvane\\Zerivivo\\Zerivivo", root + L"/Application", root + L"/Application/1.0.0.0"},
      {2, L"SOFTWARE\\ZerivivoBox", program_files + L"/ZerivivoBox", program_files + L"/ZerivivoBox"},
      {3, L"SOFTWARE\\Corvane\\Zerivivo\\Image", root + L"/Image", root + L"/Image"},
      {4, L"SOFTWARE\\Corvane\\Zerivivo\\VospaRuntime", root + L"/VospaRuntime", root + L"/VospaRuntime/3.2.1"},
      {5, L"SOFTWARE\\Corvane\\Zerivivo\\ZentuGamer", root + L"/ZentuGamer", root + L"/ZentuGamer"},
      {6, L"SOFTWARE\\Corvane\\Zerivivo\\XKApplet", root + L"/XKApplet", root + L"/XKApplet/1.0.0.0"},
      {7, L"SOFTWARE\\Corvane\\Zerivivo\\AmbrithRuntime", root + L"/TarnixLaunch", root + L"/TarnixLaunch"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(paths_.GetRegistryKey(row.index), row.key) << row.index;
    EXPECT_EQ(paths_.GetComponentRoot(row.index), row.component_root) << row.index;
    EXPECT_EQ(paths_.GetComponentDir(row.index), row.component_dir) << row.index;
    // Index 0 has no folder to check; every other folder must exist once GetComponentDir has
    // returned it.
    if (!row.component_dir.empty()) {
      EXPECT_TRUE(fs::is_directory(utils::WideToUtf8(row.component_dir))) << row.index;
    }
  }
  // Indexes outside 0 to 7, on either side, give an empty string instead of failing.
  EXPECT_EQ(paths_.GetComponentDir(8), L"");
  EXPECT_EQ(paths_.GetComponentRoot(-1), L"");
}

TEST_F(ClientPathsTest, FoldersBelowDataAndTemp) {
  // The data value moves the apps folder below it, but the db folder stays below app_data_dir, so
  // the data value does not move it.
  utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key(), L"ZerivivoData", W(platform::fs::UnderRoot("/data")));
  EXPECT_EQ(paths_.GetAppsDir(), W(platform::fs::UnderRoot("/data/app")));
  EXPECT_TRUE(fs::is_directory(platform::fs::UnderRoot("/data/app")));
  EXPECT_EQ(paths_.GetDbDir(), paths_.app_data_dir() + L"/db");
  EXPECT_TRUE(fs::is_directory(utils::WideToUtf8(paths_.GetDbDir())));

  const fs::path maker = *platform::fs::PrivateTempDir() / "Corvane";
  EXPECT_EQ(GetMakerTempDir(), maker);
  // Index 2 gives a subfolder and creates it, index 0 gives the product folder with a trailing
  // separator, and index 7 gives an empty path.
  EXPECT_EQ(ClientPaths::GetTempDir(2), maker / "Zerivivo" / "install-resources");
  EXPECT_EQ(ClientPaths::GetTempDir(0).string(), (maker / "Zerivivo").string() + "/");
  EXPECT_TRUE(fs::is_directory(maker / "Zerivivo" / "install-resources"));
  EXPECT_EQ(ClientPaths::GetTempDir(7), fs::path());
}

TEST_F(ClientPathsTest, InstalledWhenBothProgramsArePresent) {
  // A registered version makes the check look at component 1's folder; it still reports false
  // until both program files are there.
  utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key() + L"\\Zerivivo", L"Version", L"5.0.1");
  EXPECT_FALSE(paths_.CheckClientInstalled());
  const fs::path dir = utils::WideToUtf8(paths_.GetComponentDir(1));
  EXPECT_TRUE(fs::is_directory(dir));
  std::ofstream(dir / "DuroviraZuraz.exe") << "";
  EXPECT_FALSE(paths_.CheckClientInstalled());
  fs::create_directory(dir / "Zerivivo.exe");  // anything of that name counts
  EXPECT_TRUE(paths_.CheckClientInstalled());
}

TEST_F(ClientPathsTest, AnInstallCutShortIsNoInstalledClientWhileItsMarkStands) {
  utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key() + L"\\Zerivivo", L"Version", L"5.0.1");
  const fs::path dir = utils::WideToUtf8(paths_.GetComponentDir(1));
  std::ofstream(dir / "DuroviraZuraz.exe") << "";
  std::ofstream(dir / "Zerivivo.exe") << "";
  ASSERT_TRUE(paths_.CheckClientInstalled()) << "a client installed without a mark";

  // The mark is a QWORD 1 in the machine hive's client key; while it stands the check fails even
  // though both program files exist.
  EXPECT_TRUE(paths_.WriteInProgressMark());
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, paths_.client_key(), L"InstallInProgress"), 1u);
  EXPECT_TRUE(paths_.InProgressMarkStands());
  EXPECT_FALSE(paths_.CheckClientInstalled());

  EXPECT_TRUE(paths_.RemoveInProgressMark());
  EXPECT_FALSE(paths_.InProgressMarkStands());
  EXPECT_TRUE(paths_.CheckClientInstalled());
  EXPECT_TRUE(paths_.RemoveInProgressMark()) << "gone already";

  // With the client key closed to writes, writing the mark reports failure.
  registry_.machine().DenyWrites(kClientKey);
  EXPECT_FALSE(paths_.WriteInProgressMark());
}

TEST_F(ClientPathsTest, ChannelIdIsTheLowHalfOfAQword) {
  struct Case {
    RawValue value;
    int expected;
  } cases[] = {
      {QwordValue(37), 37},
      {QwordValue(0x1'0000'0025), 37},
      {DwordValue(37), 2000},
      {SzValue(u"37"), 2000},
  };
  // Only a QWORD counts, and only its low 32 bits: 0x1'0000'0025 keeps 0x25, which is 37; a DWORD
  // or a string holding the same number leaves the default 2000.
  for (const Case& c : cases) {
    // Each Put replaces the value left by the previous case, so the cases do not depend on one
    // another.
    FakeRegistry::Put(registry_.machine(), kClientKey, "ChannelId", c.value);
    EXPECT_EQ(paths_.GetChannelId(), c.expected);
  }
}

TEST_F(ClientPathsTest, ClientTypeAndDebugSwitchPreferTheUser) {
  struct Case {
    std::optional<uint64_t> user, machine;
    int client_type;
    bool debug;
  } cases[] = {
      {5, 7, 5, false},
      {uint64_t(-1), 7, 7, false},
      {std::nullopt, 7, 7, false},
      {0, 1, 0, true},
      {1, std::nullopt, 1, true},
      {std::nullopt, std::nullopt, -1, false},
  };
  for (const Case& c : cases) {
    // Both names are cleared from both hives before each case and then refilled with the same
    // number, so nothing from an earlier case remains.
    for (auto [hive, value] : {std::pair{&registry_.user(), c.user}, std::pair{&registry_.machine(), c.machine}}) {
      hive->DeleteValue(kClientKey, "ClientType");
      hive->DeleteValue(kClientKey, "api_debug_mode");
      if (value) {
        FakeRegistry::Put(*hive, kClientKey, "ClientType", QwordValue(*value));
        FakeRegistry::Put(*hive, kClientKey, "api_debug_mode", QwordValue(*value));
      }
    }
    EXPECT_EQ(GetClientType(), c.client_type);
    // The debug switch does not follow the client type: with 0 in the user hive and 1 in the
    // machine hive the client type is 0, yet the switch is on.
    EXPECT_EQ(paths_.IsApiDebugMode(), c.debug);
  }
}

TEST_F(ClientPathsTest, WritesGoToTheMachineFirstAndTheUserOnlyAfterIt) {
  // -1 is stored as the all-ones QWORD in both hives.
  ASSERT_TRUE(SetClientType(-1));
  EXPECT_EQ(utils::RegReadQword(HKEY_LOCAL_MACHINE, paths_.client_key(), L"ClientType"), UINT64_MAX);
  EXPECT_EQ(utils::RegReadQword(HKEY_CURRENT_USER, paths_.client_key(), L"ClientType"), UINT64_MAX);

  // Once machine writes are refused, both setters fail and the user hive keeps its earlier
  // contents, so the user write happens only after the machine write succeeds.
  registry_.machine().DenyWrites(kClientKey);
  EXPECT_FALSE(SetClientType(4));
  EXPECT_FALSE(paths_.SetPel36("abc"));
  EXPECT_EQ(utils::RegReadQword(HKEY_CURRENT_USER, paths_.client_key(), L"ClientType"), UINT64_MAX);
  EXPECT_EQ(utils::RegReadString(HKEY_CURRENT_USER, paths_.client_key(), L"Pel36", L"none"), L"none");
}

TEST_F(ClientPathsTest, DeviceIdIsCachedOnceFound) {
  // An empty result is not cached, so the value stored on the next line is seen at once.
  EXPECT_EQ(paths_.GetPel36(), "");
  utils::RegWriteString(HKEY_CURRENT_USER, paths_.client_key(), L"Pel36", L"from-user");
  EXPECT_EQ(paths_.GetPel36(), "from-user");  // an empty result is read again

  ASSERT_TRUE(paths_.SetPel36("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(paths_.GetPel36(), "from-user");  // a found id stays for the process

  // Clearing the cache forces a fresh read, which now returns the value SetPel36 stored instead of
  // the user's earlier one.
  paths_.ResetPel36CacheForTesting();
  EXPECT_EQ(paths_.GetPel36(), "0123456789abcdef0123456789abcdef");  // the machine's first
}

}  // namespace
