// The environment record: its JSON form, what each call reads afresh from the sandbox hives and
// the process list, the once-per-process part, and the install folder's time.
#include "src/impl/env_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "reporting/installed_memory.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/fake_registry.h"
#include "tests/support/files.h"
#include "tests/support/recorder_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_processes.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/system_version.h"
#include "utils/text.h"
#include "utils/virtualization.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeRegistry;
using testsupport::QwordValue;
using testsupport::SzValue;

// 128 memory blocks of 128 MiB: 16 GiB installed, while MemTotal says less.
void WriteSixteenGibOfBlocks(const testsupport::FakeMachine& machine) {
  // block_size_bytes is read as hex: 0x8000000 is 134217728 bytes, 128 MiB, and 128 online blocks
  // make 16 GiB.
  machine.WriteSys("devices/system/memory/block_size_bytes", "8000000\n");
  for (int i = 0; i < 128; ++i) {
    machine.WriteSys("devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
  }
}

// The machine every record of this process is taken from: 16 GiB, no drives.
class EnvInfoEnvironment : public testing::Environment {
 public:
  // MemTotal here is 16252928 kB, exactly 15.5 GiB; the record must still report 16 because the
  // blocks come first.
  void SetUp() override {
    ClientPaths::Instance().Init(L"Zerivivo");
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("env-machine");
    WriteSixteenGibOfBlocks(machine_->machine());
    machine_->machine().WriteProc("meminfo", "MemTotal:       16252928 kB\n");
  }
  void TearDown() override {
    machine_.reset();
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
// Registered at static initialization, so the fake machine is current before the first test.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new EnvInfoEnvironment);

// Records are compared as JSON text, which covers every field at once.
std::string Dump(const EnvInfo& info) { return nlohmann::json(info).dump(); }

TEST(EnvInfoJsonTest, TwentyEightSortedKeysWithTheirTypes) {
  // Every field gets a distinct value, and client_type and hyperv_state get negative ones, so a
  // swapped key or a lost sign shows in the golden text.
  EnvInfo filled;
  filled.client_type = -1;
  filled.oem_type = 2;
  filled.cpu_core_number = 3;
  filled.physical_memory = 4;
  filled.is_auto_pre_download = 5;
  filled.is_open_market = 6;
  filled.vt_state = 7;
  filled.hyperv_state = -8;
  filled.kendu_version = "k";
  filled.zerivivo_version = "z";
  filled.architecture = "a";
  filled.cpu_vendor = "cv";
  filled.cpu_model = "cm";
  filled.graphics_model = "gm";
  filled.graphics_vendor = "gv";
  filled.guid = "g";
  filled.image_version = "i";
  filled.locale = "l";
  filled.login_openid = "lo";
  filled.login_type = "lt";
  filled.main_version = "m";
  filled.media_channel = "3000000000";
  filled.pelto = "p";
  filled.region = "r";
  filled.system_version = "s";
  filled.max_disk_size = std::numeric_limits<uint64_t>::max();
  filled.zuq_install_time = 1700000000;
  filled.zuq_open_time = 1700000001;

  const struct {
    const char* name;
    EnvInfo info;
    const char* golden;
  } cases[] = {
      {"initial values", EnvInfo{},
       R"({"architecture":"","client_type":-1,"cpu_core_number":0,"cpu_model":"","cpu_vendor":"",)"
       R"("graphics_model":"","graphics_vendor":"","guid":"","hyperv_state":-2,"image_version":"",)"
       R"("is_auto_pre_download":0,"is_open_market":0,"kendu_version":"","locale":"","login_openid":"",)"
       R"("login_type":"","main_version":"","max_disk_size":0,"media_channel":"","oem_type":0,"pelto":"",)"
       R"("physical_memory":0,"region":"","system_version":"","vt_state":-2,"zerivivo_version":"",)"
       R"("zuq_install_time":0,"zuq_open_time":0})"},
      {"every field its own value", filled,
       R"({"architecture":"a","client_type":-1,"cpu_core_number":3,"cpu_model":"cm","cpu_vendor":"cv",)"
       R"("graphics_model":"gm","graphics_vendor":"gv","guid":"g","hyperv_state":-8,"image_version":"i",)"
       R"("is_auto_pre_download":5,"is_open_market":6,"kendu_version":"k","locale":"l","login_openid":"lo",)"
       R"("login_type":"lt","main_version":"m","max_disk_size":18446744073709551615,)"
       R"("media_channel":"3000000000","oem_type":2,"pelto":"p","physical_memory":4,"region":"r",)"
       R"("system_version":"s","vt_state":7,"zerivivo_version":"z","zuq_install_time":1700000000,)"
       R"("zuq_open_time":1700000001})"},
  };
  for (const auto& c : cases) {
    const nlohmann::json json = c.info;
    EXPECT_EQ(json.size(), 28u) << c.name;
    EXPECT_EQ(json.dump(), c.golden) << c.name;
    // client_type must be emitted as a signed integer.
    EXPECT_TRUE(json["client_type"].is_number_integer() && !json["client_type"].is_number_unsigned()) << c.name;
    // These three 64-bit fields must be emitted as unsigned numbers; max_disk_size reaches
    // 18446744073709551615.
    for (const char* key : {"max_disk_size", "zuq_install_time", "zuq_open_time"}) {
      EXPECT_TRUE(json[key].is_number_unsigned()) << c.name << ": " << key;
    }
  }
}

// Worked case 2: 16672358 kB divided by 1048576 is about 15.9 GiB, which rounds up to 16. With
// neither source the result is 0.
TEST(EnvInfoPhysicalMemoryTest, InstalledBlocksElseTotalRoundedUpElseZero) {
  const struct {
    const char* name;
    bool blocks;
    const char* meminfo;  // nullptr: no file
    uint64_t gib;
  } cases[] = {
      {"16 GiB of memory blocks", true, "MemTotal:       16252928 kB\n", 16},
      {"no blocks, MemTotal 15.9 GiB", false, "MemTotal:       16672358 kB\n", 16},
      {"neither", false, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Each case has its own machine and passes it in directly, so the process-wide fake machine is
    // untouched.
    testsupport::FakeMachine machine(c.name);
    if (c.blocks) WriteSixteenGibOfBlocks(machine);
    if (c.meminfo != nullptr) machine.WriteProc("meminfo", c.meminfo);
    EXPECT_EQ(reporting::PhysicalMemoryGib(*machine.machine()), c.gib) << c.name;
  }
}

class EnvInfoPerCallTest : public testing::Test {
 protected:
  // Clears the cached Pel36 value so each test reads the registry afresh.
  void SetUp() override { ClientPaths::Instance().ResetPel36CacheForTesting(); }

  // FakeRegistry::Put takes UTF-8 key names, while ClientPaths gives wide ones.
  static std::string Key(const std::wstring& key) { return utils::WideToUtf8(key); }

  // A fresh fake registry per test, so the values stored in one test are gone in the next.
  FakeRegistry registry_;
  const ClientPaths& paths_ = ClientPaths::Instance();
};

TEST_F(EnvInfoPerCallTest, BeforeTheInstallThenEachStoredValueInTheNextCall) {
  const EnvInfo before = GetEnvInfo();
  EXPECT_EQ(before.main_version, "1.0.0.0");
  EXPECT_EQ(before.zerivivo_version, "1.0.0.0");
  EXPECT_EQ(before.kendu_version, "1.0.0.0");
  EXPECT_EQ(before.image_version, "1.0.0.0");
  EXPECT_EQ(before.media_channel, "2000");
  EXPECT_EQ(before.zuq_open_time, 0u);
  EXPECT_EQ(before.is_auto_pre_download, 1);
  EXPECT_EQ(before.client_type, -1);
  EXPECT_EQ(before.oem_type, 0);
  EXPECT_EQ(before.pelto, "");
  EXPECT_EQ(before.login_openid, "");
  EXPECT_EQ(before.login_type, "");
  EXPECT_EQ(before.hyperv_state, utils::GetHypervisorPresent());
  // Never Windows 7 here: the state comes from the processor, firmware and hypervisor facts.
  EXPECT_EQ(before.vt_state, utils::GetVtEnabled());
  // The once-per-process part.
  EXPECT_EQ(before.physical_memory, 16);
  EXPECT_EQ(before.max_disk_size, 0u) << "the fake machine has no drives";
  EXPECT_EQ(before.guid, TolvexClient::TolvexDeviceId());
  EXPECT_EQ(before.guid.size(), 32u);
  EXPECT_EQ(before.architecture, utils::GetCpuArchitecture());
  EXPECT_EQ(before.system_version, utils::GetOsVersion());
  EXPECT_EQ(before.cpu_core_number, static_cast<int32_t>(std::thread::hardware_concurrency()));

  const std::string client = Key(paths_.client_key());
  // Returns a closure instead of writing now, so each write happens only when its step runs, just
  // before the next GetEnvInfo.
  const auto put_machine = [this](const std::string& key, const char* name, platform::registry::RawValue value) {
    return [this, key, name, value] { FakeRegistry::Put(registry_.machine(), key, name, value); };
  };
  const auto put_user = [this](const std::string& key, const char* name, platform::registry::RawValue value) {
    return [this, key, name, value] { FakeRegistry::Put(registry_.user(), key, name, value); };
  };
  // The steps build on one another: every value stays stored, and each step checks that the very
  // next call already sees its change.
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<void(const EnvInfo&)> check;
  } steps[] = {
      {"client version", put_machine(client, "Version", SzValue(u"3.1.0.7")),
       [](const EnvInfo& info) { EXPECT_EQ(info.main_version, "3.1.0.7"); }},
      {"store component version", put_machine(Key(paths_.GetRegistryKey(1)), "Version", SzValue(u"3.1.0.8")),
       [](const EnvInfo& info) { EXPECT_EQ(info.zerivivo_version, "3.1.0.8"); }},
      {"engine version", put_machine(Key(paths_.GetRegistryKey(2)), "Version", SzValue(u"9.2.0.1")),
       [](const EnvInfo& info) { EXPECT_EQ(info.kendu_version, "9.2.0.1"); }},
      {"image version", put_machine(Key(paths_.GetRegistryKey(3)), "Version", SzValue(u"13.0.0.2")),
       [](const EnvInfo& info) { EXPECT_EQ(info.image_version, "13.0.0.2"); }},
      {"a channel above 2^31", put_machine(client, "ChannelId", QwordValue(3000000000u)),
       [](const EnvInfo& info) { EXPECT_EQ(info.media_channel, "3000000000"); }},
      {"store launch time", put_user(Key(paths_.GetRegistryKey(1)), "AppStoreLaunchTime", QwordValue(1712345678)),
       [](const EnvInfo& info) { EXPECT_EQ(info.zuq_open_time, 1712345678u); }},
      {"pre-download switched off", put_user(Key(paths_.GetSettingsKey()), "PreDownloadSwitch", QwordValue(0)),
       [](const EnvInfo& info) { EXPECT_EQ(info.is_auto_pre_download, 0); }},
      {"pre-download stored as text: the default",
       put_user(Key(paths_.GetSettingsKey()), "PreDownloadSwitch", SzValue(u"0")),
       [](const EnvInfo& info) { EXPECT_EQ(info.is_auto_pre_download, 1); }},
      {"client type", put_user(client, "ClientType", QwordValue(4)),
       [](const EnvInfo& info) { EXPECT_EQ(info.client_type, 4); }},
      {"maker's device id", put_machine(client, "Pel36", SzValue(u"0f0e0d0c-0b0a-0908-0706-050403020100")),
       [](const EnvInfo& info) { EXPECT_EQ(info.pelto, "0f0e0d0c-0b0a-0908-0706-050403020100"); }},
      {"country of the locale, upper-cased", [] { setenv("LC_ALL", "pt_br.UTF-8", 1); },
       [](const EnvInfo& info) { EXPECT_EQ(info.region, "BR"); }},
  };
  // LC_ALL is saved because the last step changes it for the whole process.
  const char* lc_all = getenv("LC_ALL");
  const std::string saved_lc_all = lc_all != nullptr ? lc_all : "";
  for (const auto& step : steps) {
    step.change();
    SCOPED_TRACE(step.what);
    step.check(GetEnvInfo());
  }
  if (lc_all != nullptr) {
    setenv("LC_ALL", saved_lc_all.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST_F(EnvInfoPerCallTest, AStoreProcessRunningMeansTheMarketIsOpen) {
  // The look is machine-wide: it is shown this test's store only, whatever else runs here.
  const testsupport::ProcessView view;
  // A copy of the recorder under the store's executable name; the running process is matched by
  // that name.
  const fs::path store = testsupport::MakeTestDir("store") / "DuroviraZuraz.exe";
  fs::copy_file(testsupport::RecorderProgram(), store);
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);

  int input[2];
  // O_CLOEXEC keeps both pipe ends out of other children.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  platform::process::StartOptions options;
  // With this variable the recorder keeps running until its standard input ends.
  options.environment.emplace_back("ZV_RECORDER_HOLD", "1");
  options.stdin_fd = input[0];
  const platform::process::StartResult started = platform::process::Start(store.string(), {}, options);
  // Once the parent's copy of the read end is closed, the child holds the only one.
  close(input[0]);
  ASSERT_EQ(started.error, 0);
  view.Show(started.child.pid());
  EXPECT_EQ(GetEnvInfo().is_open_market, 1);

  // Closing the last write end gives the child end of input.
  close(input[1]);  // the held program ends at the end of its input
  EXPECT_EQ(started.child.Wait(), 0);
  // After the process has exited, the market reads as closed again.
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);
}

TEST_F(EnvInfoPerCallTest, ConcurrentFirstCallsGetEqualRecords) {
  constexpr int kCallers = 8;
  std::vector<EnvInfo> records(kCallers);
  // Every thread blocks until all eight arrive, so the calls to GetEnvInfo start together.
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      records[i] = GetEnvInfo();
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(records[0].guid, TolvexClient::TolvexDeviceId());
  // Every record must match the first one field for field.
  for (int i = 1; i < kCallers; ++i) EXPECT_EQ(Dump(records[i]), Dump(records[0])) << i;
}

// Seconds since 1970 as the clock of file time stamps (coarse) and as the precise clock: a
// stamp made between two readings lies between the coarse first and the precise second.
uint64_t Now(clockid_t clock) {
  // CLOCK_REALTIME_COARSE can lag the precise clock, so it gives a lower bound for the folder's
  // stamp.
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

TEST_F(EnvInfoPerCallTest, InstallTimeIsTheFolderBirthInEveryTimeZone) {
  const fs::path folder = testsupport::MakeTestDir("install-time") / "Zerivivo";
  const uint64_t before = Now(CLOCK_REALTIME_COARSE);
  fs::create_directory(folder);
  const uint64_t after = Now(CLOCK_REALTIME);
  // The record finds the folder through InstallPath under the client key in HKEY_LOCAL_MACHINE.
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key(), L"InstallPath",
                                    utils::Utf8ToWide(folder.string())));

  const char* tz = getenv("TZ");
  const std::string saved_tz = tz != nullptr ? tz : "";
  std::vector<uint64_t> times;
  // Berlin or Sydney keeps daylight saving on any date.
  for (const char* zone : {"UTC", "Asia/Shanghai", "Europe/Berlin", "Australia/Sydney"}) {
    setenv("TZ", zone, 1);
    // tzset makes the new TZ take effect for this process's time conversions.
    tzset();
    times.push_back(GetEnvInfo().zuq_install_time);
  }
  if (tz != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_GE(times[0], before);
  EXPECT_LE(times[0], after);
  // The time is counted from 1970 and does not change with the zone, so all four readings are
  // equal.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[0]) << i;

  // An install path that cannot be made has no time to read.
  const fs::path file = testsupport::WriteFile(folder / "plain-file", "x");
  ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths_.client_key(), L"InstallPath",
                                    utils::Utf8ToWide((file / "Zerivivo").string())));
  EXPECT_EQ(GetEnvInfo().zuq_install_time, 0u);
}

}  // namespace
