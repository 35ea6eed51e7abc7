/*
 * Checks two things against a simulated machine. The first is how GlobalConfig picks its default
 * install, data and download folders from the disks and volumes it finds. The second is how Init
 * stamps the channel id, client type and install source into in-memory registry hives. Each path
 * case builds a fresh DriveTestMachine: its disks first, then C on the first disk, then the listed
 * volumes, before comparing the chosen folders and drive letters. The fixture clears the cached
 * installed-client answer before and after each test, so a test's own InstallClient is seen. The
 * last tests run ShouldPullUpApp and IsFromSdk over tables of inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/global_config/global_config.h"
#include "tests/support/drive_test_machine.h"
#include "tests/src/global_config/log_capture.h"
#include "tests/support/fake_registry.h"
#include "tests/support/sandbox.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DriveTestMachine;
using testsupport::kGiB;

// Puts a program path in front of the options so the vector reads like a full command line, whose
// first element is the program and not an option.
std::vector<std::string> Args(std::vector<std::string> options) {
  options.insert(options.begin(), "/opt/installer/Setup.exe");
  return options;
}

// One simulated machine and the folders it should lead to. Volumes take letters D, E, and so on in
// the order listed, and disk indexes refer to the disks vector.
struct PathCase {
  const char* name;
  std::vector<testsupport::DiskKind> disks;  // C is on the first
  std::vector<std::tuple<int, const char*, uint64_t>> volumes;  // D, E, ...: disk, file system, free bytes
  // Expected drive letter of the install folder; C means the machine root.
  wchar_t install;
  wchar_t data;
  // Zero when no drive passes the solid-state checks, as in the 20 GiB, USB and exFAT cases.
  wchar_t ssd_drive;
  // Every drive that passed the checks, in letter order, even one too small to be chosen, as the
  // 20 GiB case shows.
  std::vector<wchar_t> candidates;
};

TEST(DefaultPathsTest, FoldersFromTheDriveChoice) {
  // When a case has disks, its disk 0 is this non-solid-state kind and holds C; the other disks
  // are given as {} or with usb set.
  const testsupport::DiskKind hdd{.ssd = false};
  // Worked case: D on disk 1 has 20 GiB and E on disk 0 has 100 GiB. D is listed as a candidate
  // but refused as too small, so install and data both go to E. At 21 GiB, D takes the install
  // folder and the larger E takes the data. With two equal drives, the first (D) wins the install,
  // while F, the largest at 200 GiB, holds the data.
  const PathCase cases[] = {
      {"solid-state drive with 20 GiB: too small", {hdd, {}}, {{1, "ext4", 20 * kGiB}, {0, "ext4", 100 * kGiB}}, L'E',
       L'E', 0, {L'D'}},
      {"solid-state drive with 21 GiB", {hdd, {}}, {{1, "ext4", 21 * kGiB}, {0, "ext4", 100 * kGiB}}, L'D', L'E', L'D',
       {L'D'}},
      {"solid-state drive on USB", {hdd, {.usb = true}}, {{1, "ext4", 50 * kGiB}, {0, "ext4", 100 * kGiB}}, L'E', L'E',
       0, {}},
      {"solid-state drive with exFAT", {hdd, {}}, {{1, "exfat", 50 * kGiB}, {0, "ext4", 100 * kGiB}}, L'E', L'E', 0,
       {}},
      {"two equal solid-state drives: the first", {hdd, {}, {}},
       {{1, "ext4", 50 * kGiB}, {2, "xfs", 50 * kGiB}, {0, "ext4", 200 * kGiB}}, L'D', L'F', L'D', {L'D', L'E'}},
      {"the largest drive holds the data even when it is the solid-state one", {hdd, {}},
       {{1, "ext4", 300 * kGiB}, {0, "ext4", 100 * kGiB}}, L'D', L'D', L'D', {L'D'}},
      {"no drives", {}, {}, L'C', L'C', 0, {}},
  };
  for (const PathCase& c : cases) {
    // A fresh machine per case, so one case's volumes never show up in the next.
    DriveTestMachine machine("default-paths");
    std::vector<std::string> disks;
    for (const testsupport::DiskKind& kind : c.disks) disks.push_back(machine.AddDisk(kind));
    // C is added only when some disk exists. The "no drives" case has no volumes at all and still
    // expects every folder under C.
    if (!disks.empty()) machine.AddC(disks[0], "ext4", 10 * kGiB);
    for (const auto& [disk, fs_type, free_bytes] : c.volumes) machine.AddVolume(disks[disk], fs_type, free_bytes);
    // Maps a letter to its mount point: C is the machine root, any other letter sits under mnt
    // with its lower-case form, so L'E' gives root/mnt/e.
    const auto root_of = [](wchar_t letter) {
      return letter == L'C' ? DriveTestMachine::root()
                            : DriveTestMachine::root() / "mnt" / std::string(1, static_cast<char>(letter - L'A' + 'a'));
    };

    // No options, so only the drive layout decides the folders.
    GlobalConfig config(Args({}));
    config.InitDefaultPaths();
    EXPECT_EQ(config.install_dir, root_of(c.install) / "opt" / "Corvane" / "Zerivivo") << c.name;
    EXPECT_EQ(config.data_dir, root_of(c.data) / "ZerivivoData") << c.name;
    // The download folder is always a subfolder of the data folder.
    EXPECT_EQ(config.download_dir, root_of(c.data) / "ZerivivoData" / "Component") << c.name;
    EXPECT_EQ(config.ssd_drive, c.ssd_drive) << c.name;
    EXPECT_EQ(config.candidate_drives, c.candidates) << c.name;
    // InitDefaultPaths is expected to compute paths only and leave the disk untouched.
    EXPECT_FALSE(fs::exists(config.install_dir)) << c.name << ": no folder is created";
    EXPECT_FALSE(fs::exists(config.data_dir)) << c.name << ": no folder is created";
  }
}

// GlobalConfig::Init over in-memory hives, on a machine with only C.
class ConfigInitTest : public testing::Test {
 protected:
  // ClientPaths must be given its name before client_key is read by the helpers below. The cache
  // reset makes IsClientInstalled look again in this test.
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    ResetClientInstalledForTesting();
    machine_.AddC(machine_.AddDisk(), "ext4", 100 * kGiB);
  }
  // Resetting again keeps this test's cached answer from reaching a later test.
  void TearDown() override { ResetClientInstalledForTesting(); }

  // Makes the client count as installed: a product version and its two programs.
  static void InstallClient() {
    // Counts as installed only with all three parts: an InstallPath, a Version under the subkey,
    // and both programs in the folder named after that version.
    const std::wstring& key = ClientPaths::Instance().client_key();
    const fs::path install = testsupport::MakeTestDir("installed");
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"InstallPath", utils::Utf8ToWide(install.string())));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, key + L"\\Zerivivo", L"Version", L"3.1.0.7"));
    // The folder name must match the Version value written just above.
    const fs::path programs = install / "Application" / "3.1.0.7";
    fs::create_directories(programs);
    std::ofstream(programs / "DuroviraZuraz.exe") << "program";
    std::ofstream(programs / "Zerivivo.exe") << "program";
  }

  // Returns an empty optional when the value is absent, which the tests use to show that nothing
  // was written.
  static std::optional<uint64_t> Qword(HKEY root, const wchar_t* name) {
    return utils::RegReadQword(root, ClientPaths::Instance().client_key(), name);
  }
  // The "<absent>" default lets a missing text be told apart from an empty one.
  static std::wstring Text(HKEY root, const wchar_t* name) {
    return utils::RegReadString(root, ClientPaths::Instance().client_key(), name, L"<absent>");
  }

  // In-memory hives that the utils::Reg calls in these tests read and write. Being declared first,
  // it is built before machine_ and destroyed after it.
  testsupport::FakeRegistry registry_;
  DriveTestMachine machine_{"config-init"};
};

// 4294967297 is 2^32 + 1: it does not fit in 32 bits, so the registry's ChannelId is expected to
// keep only the low part, 1, while config.channel_id keeps the full value.
const std::string kSource = R"({"channel_id":4294967297,"client_type":3,"version":"2.5.0.1"})";

// With no client installed, Init writes ChannelId, ClientType and InstallSource under the machine
// hive and ClientType alone under the user hive.
TEST_F(ConfigInitTest, StampsTheRegistryWhileNoClientIsInstalled) {
  testsupport::LogCapture log("config-init");
  GlobalConfig config(Args({"--from-source=" + kSource, "--download-directory", "/srv/downloads"}));
  config.Init();

  EXPECT_EQ(config.channel_id, 4294967297u);
  EXPECT_EQ(config.download_dir, "/srv/downloads") << "the option replaces the default";
  EXPECT_EQ(config.data_dir, DriveTestMachine::root() / "ZerivivoData");
  EXPECT_EQ(config.install_dir, DriveTestMachine::root() / "opt" / "Corvane" / "Zerivivo");

  EXPECT_EQ(Qword(HKEY_LOCAL_MACHINE, L"ChannelId"), 1u) << "the low 32 bits";
  EXPECT_EQ(Qword(HKEY_LOCAL_MACHINE, L"ClientType"), 3u);
  EXPECT_EQ(Qword(HKEY_CURRENT_USER, L"ClientType"), 3u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, L"InstallSource"), utils::Utf8ToWide(kSource));
  EXPECT_FALSE(Qword(HKEY_CURRENT_USER, L"ChannelId").has_value());

  // The log shows the full 64-bit channel id, not the truncated registry value.
  const std::string text = log.Text();
  EXPECT_NE(text.find("[Init]: install version: 2.5.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("[Init]: set channel id: 4294967297"), std::string::npos) << text;
}

// A ClientType found in the user hive stops the machine hive's ClientType from being written too,
// while the other stamps still go ahead.
TEST_F(ConfigInitTest, AClientTypeUnderEitherHiveIsNeverReplaced) {
  ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, ClientPaths::Instance().client_key(), L"ClientType", 7));
  GlobalConfig config(Args({"--from-source=" + kSource}));
  config.Init();
  EXPECT_FALSE(Qword(HKEY_LOCAL_MACHINE, L"ClientType").has_value());
  EXPECT_EQ(Qword(HKEY_CURRENT_USER, L"ClientType"), 7u);
  EXPECT_EQ(Qword(HKEY_LOCAL_MACHINE, L"ChannelId"), 1u) << "the other stamps are written";
}

// Once a client is installed, none of its values are stamped and no channel line is logged, yet
// the version from the source is still reported.
TEST_F(ConfigInitTest, AnInstalledClientsValuesAreLeftAlone) {
  InstallClient();
  const std::wstring& key = ClientPaths::Instance().client_key();
  ASSERT_TRUE(utils::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"ChannelId", 2000));
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, key, L"InstallSource", L"earlier"));

  testsupport::LogCapture log("config-init-installed");
  GlobalConfig config(Args({"--from-source=" + kSource}));
  config.Init();

  EXPECT_EQ(Qword(HKEY_LOCAL_MACHINE, L"ChannelId"), 2000u);
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, L"InstallSource"), L"earlier");
  EXPECT_FALSE(Qword(HKEY_LOCAL_MACHINE, L"ClientType").has_value());
  EXPECT_FALSE(Qword(HKEY_CURRENT_USER, L"ClientType").has_value());
  const std::string text = log.Text();
  EXPECT_NE(text.find("install version: 2.5.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("set channel id"), std::string::npos) << text;
}

TEST_F(ConfigInitTest, FailedWritesChangeNothingElse) {
  // Denies every write under the machine hive's client key, so the ordered user-hive write must
  // not happen either.
  registry_.machine().DenyWrites("SOFTWARE\\Corvane\\Zerivivo");
  GlobalConfig config(Args({"--from-source=" + kSource}));
  config.Init();
  EXPECT_FALSE(Qword(HKEY_CURRENT_USER, L"ClientType").has_value()) << "the user's hive only after the machine's";
  // The config keeps the source's channel id even though the registry write failed.
  EXPECT_EQ(config.channel_id, 4294967297u);
}

TEST_F(ConfigInitTest, InstalledIsAskedOnceAndKept) {
  // The first call finds nothing and caches that answer.
  EXPECT_FALSE(IsClientInstalled());
  InstallClient();
  EXPECT_FALSE(IsClientInstalled()) << "the answer of the first call";
  // Only the reset makes the next call look at the registry again.
  ResetClientInstalledForTesting();
  EXPECT_TRUE(IsClientInstalled());
}

// An app is pulled up only for a valid id with app_pullup_type 0 or 1 that does not begin with the
// reserved install prefix ending in a dot. The same prefix without the dot, or preceded by "x", is
// not reserved.
TEST(ConfigQuestionsTest, ShouldPullUpApp) {
  struct Case {
    const char* app_id;
    int32_t app_pullup_type;
    bool pull_up;
  };
  const Case cases[] = {
      {"com.example.game", 0, true},   {"com.example.game", 1, true},     {"com.example.game", 2, false},
      {"", 0, false},                  {"com.ziravizi.install.x", 0, false}, {"com.ziravizi.install.", 0, false},
      {"com.ziravizi.installer", 0, true}, {"xcom.ziravizi.install.x", 0, true},
      // Ids that are no valid app id are never pulled up.
      {"..", 0, false}, {"a/b", 0, false}, {"x&silent=0", 0, false}, {"com.example game", 1, false},
  };
  for (const Case& c : cases) {
    GlobalConfig config(Args({}));
    config.app_id = c.app_id;
    config.app_pullup_type = c.app_pullup_type;
    EXPECT_EQ(config.ShouldPullUpApp(), c.pull_up) << c.app_id << " " << c.app_pullup_type;
  }
}

// The match is exact and case-sensitive: a different case or a trailing blank fails, and so does
// an empty trace.
TEST(ConfigQuestionsTest, IsFromSdk) {
  const std::pair<const char*, bool> cases[] = {
      {"ZiravIzi", true}, {"ziravizi", false}, {"ZIRAVIZI", false}, {"ZiravIzi ", false}, {"", false},
  };
  for (const auto& [trace, from_sdk] : cases) {
    GlobalConfig config(Args({}));
    config.source_trace = trace;
    EXPECT_EQ(config.IsFromSdk(), from_sdk) << trace;
  }
}

}  // namespace
