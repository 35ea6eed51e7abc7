/*
 * Checks the diagnosis log and the helpers behind it against a fixed fake machine. The fixture's
 * SetUp writes /proc, /sys and system-root files and registry values, then installs them with
 * Apply. Each fixture test reads them back through WriteDiagnosisLog, GetSystemSummary,
 * SystemCpuUsage, QueryWmi, EnumDisplayAdapters or GetPerformanceModeText, some after removing
 * files to reach the empty-value paths. The DiagnosisSummary tests need no fixture and drive the
 * formatting and parsing functions through tables of cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/feedback/diagnosis_log.h"
#include "common/feedback/display_adapters.h"
#include "common/feedback/process_samplers.h"
#include "common/feedback/system_summary.h"
#include "platform/sysinfo/system_version.h"
#include "tests/common/feedback/diagnosis_test_support.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/platform/sysinfo/graphics/fake_pci_tree.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/client_paths.h"
#include "utils/registry.h"
#include "utils/system_version.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

using testsupport::FakeRegistry;

// The same key that PerformanceModes writes as a literal; the log's 性能配置 line takes the QWORD
// PerformanceMode from under it in the current user's hive.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Corvane\\Zerivivo\\Settings\\Common";

// Adds one fully known machine on top of the shared diagnosis fixture, so that every line of the
// log has a fixed expected value: two processors, memory, CPU times, a board name, an os-release,
// three PCI display devices with two driver modules, and the client's registry versions.
class DiagnosisLogTest : public diagnosis_test::DiagnosisTest {
 protected:
  void SetUp() override {
    DiagnosisTest::SetUp();
    // Only the first processor's model name is used, so both QueryWmi's Processor Name and the
    // CPU型号 line give Fake Processor Model 9000 and never Second Model.
    machine_.WriteProc("cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Fake Processor Model 9000\n\n"
                                  "processor\t: 1\nmodel name\t: Second Model\n");
    // 3.5 GiB available, 7.5 GiB and 1 KiB in all.
    machine_.WriteProc("meminfo", "MemTotal:        7864321 kB\nMemFree:          100000 kB\nMemAvailable:    3670016 kB\n");
    // The aggregate cpu line is 1000 ticks with 850 idle. SystemCpuUsage compares each reading
    // with the one before it, and a repeat of the same reading gives 100.
    machine_.WriteProc("stat", "cpu  100 0 50 850 0 0 0 0 0 0\ncpu0 100 0 50 850 0 0 0 0 0 0\n");
    // The same release goes to the system root below. It ends the 操作系统 line and serves as the
    // first adapter's driver version.
    machine_.WriteProc("sys/kernel/osrelease", "6.1.0-18-amd64\n");
    // The trailing newline reaches neither the 主板 line nor QueryWmi's Product answer.
    machine_.WriteSys("class/dmi/id/board_name", "B550 TEST\n");

    const fs::path& root = environment.system_root;
    // PRETTY_NAME holds escaped quotes, and the 操作系统 line shows them unescaped. Without this file
    // the name falls back to Linux.
    testsupport::WriteTextFile(root / "etc/os-release", "NAME=\"Test\"\nPRETTY_NAME=\"Test \\\"Linux\\\" 1.0\"\nID=test\n");
    testsupport::WritePciIds(root);
    testsupport::SetKernelRelease(root, "6.1.0-18-amd64");
    testsupport::AddPciDevice(root, {"0000:00:02.0", "0x030000", "0x8086", "0x3e92", "i915", true});
    testsupport::AddPciDevice(root, {"0000:01:00.0", "0x030000", "0x10de", "0x1c82", "nvidia", false});
    // Differs from the previous device only in address and class value; EnumDisplayAdapters still
    // returns it as a third adapter.
    testsupport::AddPciDevice(root, {"0000:02:00.0", "0x030200", "0x10de", "0x1c82", "nvidia", false});
    testsupport::AddModule(root, "nvidia", "535.104.05", "1000");
    testsupport::AddModule(root, "i915", "", "2000");
    // Apply copies environment into the installed one, so any later change to environment takes
    // effect only after another Apply.
    Apply();

    const ClientPaths& paths = ClientPaths::Instance();
    // client_key's Version feeds MainVersion and Pavoli版本. Keys 1, 2 and 3 feed ZerivivoVersion,
    // KenduVersion and ImageVersion, and key 1's version also ends the Pavoli路径 folder.
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.client_key(), L"Version", L"5.0.2.100"));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(1), L"Version", L"5.0.1.1234"));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(2), L"Version", L"2.2.0.9"));
    ASSERT_TRUE(utils::RegWriteString(HKEY_LOCAL_MACHINE, paths.GetRegistryKey(3), L"Version", L"3.1.0.7"));
    // Cut to 32 bits and written unsigned.
    ASSERT_TRUE(utils::RegWriteQword(HKEY_LOCAL_MACHINE, paths.client_key(), L"ChannelId", 0x1FFFFFFFFull));
    // Only the low 32 bits are read: 0x100000001 is mode 1, logged as 中. Likewise the ChannelId
    // 0x1FFFFFFFF above keeps 0xFFFFFFFF, logged as 4294967295.
    ASSERT_TRUE(utils::RegWriteQword(HKEY_CURRENT_USER, kSettingsKey, L"PerformanceMode", 0x100000001ull));
  }

  // Declared before scoped_machine_, which is built from it. Members are constructed in
  // declaration order, so swapping the two would hand over a machine not yet built.
  testsupport::FakeMachine machine_{"diagnosis-machine"};
  testsupport::ScopedMachine scoped_machine_{machine_};
};

// Picks the suffix the OS line gets on the host running the test, so the expected text holds on
// x64, x86 and anything else.
std::string ArchitectureSuffix() {
  const std::string architecture = utils::CpuArchitectureOf(platform::sysinfo::MachineHardwareName());
  return architecture == "x64" ? " 64位" : architecture == "x86" ? " 32位" : "";
}

// Every line from fixed facts. Two adapters of one name: once under "GPU: ", twice in the
// summary; the machine's times do not change between two logs, so the second reads 100.
TEST_F(DiagnosisLogTest, WrittenByteForByte) {
  const fs::path bundle = testsupport::MakeTestDir("bundle");
  diagnosis::WriteDiagnosisLog(bundle);
  // The second WriteDiagnosisLog must replace these contents entirely; the exact comparison below
  // fails if any old text survives.
  testsupport::WriteFile(bundle / "diagnosis.log", "an older log, replaced");
  diagnosis::WriteDiagnosisLog(bundle);

  // The client folder depends on where the test runs, so Pavoli路径 is read back from ClientPaths.
  // Its last part is the version under GetRegistryKey(1).
  const std::string product_dir = utils::WideToUtf8(ClientPaths::Instance().GetComponentDir(1));
  EXPECT_TRUE(product_dir.ends_with("/Application/5.0.1.1234")) << product_dir;
  // CPU comes from the fake cpuid brand and CPU型号 from cpuinfo. 内存 rounds available down and total
  // up: 3.5 GiB shows as 3GB, and 7.5 GiB plus 1 KiB as 8GB. The process lines are zero because
  // the base environment finds no processes.
  const std::string expected =
      "CPU: Fake CPU @ 3.00GHz\r\n"
      "windows version: 6.1.0\r\n"
      "GPU: \r\n"
      "CoffeeLake-S GT2 [UHD Graphics 630]\r\n"
      "GP107 [GeForce GTX 1050 Ti]\r\n"
      "MainVersion: 5.0.2.100\r\n"
      "ZerivivoVersion: 5.0.1.1234\r\n"
      "ImageVersion: 3.1.0.7\r\n"
      "KenduVersion: 2.2.0.9\r\n"
      "GUID: " + TolvexClient::TolvexDeviceId() + "\r\n"
      "ChannelId: 4294967295\r\n"
      "env detect desc: \r\n"
      "操作系统: Test \"Linux\" 1.0" + ArchitectureSuffix() + " 6.1.0-18-amd64\r\n"
      "CPU型号: Fake Processor Model 9000\r\n"
      "主板: B550 TEST\r\n"
      "内存: 3GB（可用）/ 8GB（总内存）\r\n"
      "显卡型号: CoffeeLake-S GT2 [UHD Graphics 630]()\nGP107 [GeForce GTX 1050 Ti]()\nGP107 [GeForce GTX 1050 Ti]()\r\n"
      "OpenGL版本: 4.6.0\r\n"
      "Pavoli版本: 5.0.2.100\r\n"
      "Pavoli路径: " + product_dir + "\r\n"
      "性能配置: 中\r\n"
      "KenduHeadless.exe cpu:0 private memory:0\r\n"
      "Zerivivo.exe cpu:0 private memory:0\r\n"
      "DuroviraZuraz.exe cpu:0 private memory:0\r\n"
      "system cpu usage:100\r\n";
  EXPECT_EQ(testsupport::ReadFile(bundle / "diagnosis.log"), expected);
  // Owner read and write only, with no group, other or execute bits.
  EXPECT_EQ(fs::status(bundle / "diagnosis.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The adapters' other facts.
  const std::vector<diagnosis::AdapterInfo> adapters = diagnosis::EnumDisplayAdapters();
  // All three PCI devices count here, including the one whose name repeats.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].vendor, diagnosis::kGpuVendorIntel);
  // The i915 module was added with an empty version, so the kernel release appears in its place.
  EXPECT_EQ(adapters[0].driver_version, L"6.1.0-18-amd64");
  EXPECT_EQ(adapters[1].vendor, diagnosis::kGpuVendorNvidia);
  EXPECT_EQ(adapters[1].driver_version, L"535.104.05");
  EXPECT_EQ(adapters[1].driver_date, L"");
}

// With meminfo, cpuinfo, stat and os-release gone, the summary keeps its length and gives empty
// values where facts are missing. The OS line falls back to the bare name Linux.
TEST_F(DiagnosisLogTest, UnreadableFactsGiveEmptyValues) {
  fs::remove(machine_.proc() / "meminfo");
  fs::remove(machine_.proc() / "cpuinfo");
  fs::remove(machine_.proc() / "stat");
  fs::remove(environment.system_root / "etc/os-release");
  const std::vector<std::pair<std::wstring, std::wstring>> summary = diagnosis::GetSystemSummary();
  // A fixed length keeps entries at fixed places: 0 is the OS, 1 the CPU model, 3 the memory.
  ASSERT_EQ(summary.size(), 9u);
  EXPECT_EQ(summary[0].second, utils::Utf8ToWide("Linux" + ArchitectureSuffix() + " 6.1.0-18-amd64"));
  EXPECT_EQ(summary[1], (std::pair<std::wstring, std::wstring>{L"CPU型号", L""}));
  EXPECT_EQ(summary[3], (std::pair<std::wstring, std::wstring>{L"内存", L""}));
  // -1 marks an unreadable /proc/stat and lies outside the 0 to 100 of any real reading.
  EXPECT_EQ(diagnosis::SystemCpuUsage(), -1);

  // A folder that cannot hold the log: nothing written, nothing thrown.
  diagnosis::WriteDiagnosisLog(testsupport::MakeTestDir("gone") / "missing");
}

// The machine's load between two readings of /proc/stat, whose iowait may go down: always a
// share of 0 to 100.
TEST_F(DiagnosisLogTest, SystemCpuUsageBetweenReadings) {
  struct Case {
    const char* name;
    const char* stat;  // user nice system idle iowait irq softirq steal
    int usage;
  };
  // Idle counts idle plus iowait. Second case: from 1000 ticks with 800 idle to 1100 with 850
  // idle, 100 passed and 50 of them were idle, giving 50. Third: total 1190 and idle 840, so 90
  // passed while idle fell by 10; the busy share exceeds 100 and is held at 100. No time passing
  // also gives 100, and growth of idle alone gives 0.
  const Case cases[] = {
      {"a first reading: 1000 ticks, 800 idle (compared with earlier ones)", "100 0 100 700 100 0 0 0", 20},
      {"100 more, 50 of them idle", "130 0 120 750 100 0 0 0", 50},
      {"iowait down by 10 while 90 more pass", "230 0 120 750 90 0 0 0", 100},
      {"iowait down by more than all else grew", "240 0 120 750 10 0 0 0", 100},
      {"nothing passed", "240 0 120 750 10 0 0 0", 100},
      {"idle only", "240 0 120 850 10 0 0 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the aggregate and the cpu0 line get the case's eight fields plus two zero fields,
    // giving ten values per line.
    machine_.WriteProc("stat", std::string("cpu  ") + c.stat + " 0 0\ncpu0 " + c.stat + " 0 0\n");
    const int usage = diagnosis::SystemCpuUsage();
    EXPECT_GE(usage, 0);
    EXPECT_LE(usage, 100);
    // The first reading is compared with whatever earlier test or call read last, so only its
    // range is checked.
    if (&c != &cases[0]) {
      EXPECT_EQ(usage, c.usage);
    }
  }
}

// Values 0 to 3 map to 高, 中, 低 and 自定义. Any other number, a DWORD of the same name, or no value
// gives an empty text. Only the low 32 bits are compared, so 0xFFFFFFFF00000002 reads as 2.
TEST_F(DiagnosisLogTest, PerformanceModes) {
  struct Case {
    const char* what;
    std::optional<platform::registry::RawValue> value;
    std::wstring text;
  } cases[] = {
      {"0", testsupport::QwordValue(0), L"高"},
      {"1", testsupport::QwordValue(1), L"中"},
      {"2", testsupport::QwordValue(2), L"低"},
      {"3", testsupport::QwordValue(3), L"自定义"},
      {"5", testsupport::QwordValue(5), L""},
      {"high bits set, low 2", testsupport::QwordValue(0xFFFFFFFF00000002ull), L"低"},
      {"REG_DWORD 1", testsupport::DwordValue(1), L""},
      {"missing", std::nullopt, L""},
  };
  for (const Case& c : cases) {
    // A fresh user hive for each case, so a value from the previous case cannot show through in
    // the missing one.
    registry_.ReplaceUser();
    if (c.value) FakeRegistry::Put(registry_.user(), "SOFTWARE\\Corvane\\Zerivivo\\Settings\\Common", "PerformanceMode", *c.value);
    EXPECT_EQ(diagnosis::GetPerformanceModeText(), c.text) << c.what;
  }
}

// Only two query and property pairs are answered, from cpuinfo and the DMI board name. Any other
// pair, or a missing board file, gives nullopt rather than an empty string.
TEST_F(DiagnosisLogTest, ManagementQueriesAnswerOnlyTheirTwoQuestions) {
  EXPECT_EQ(diagnosis::QueryWmi(L"SELECT * FROM Win32_Processor", L"Name"), L"Fake Processor Model 9000");
  EXPECT_EQ(diagnosis::QueryWmi(L"SELECT * FROM Win32_BaseBoard", L"Product"), L"B550 TEST");
  EXPECT_EQ(diagnosis::QueryWmi(L"SELECT * FROM Win32_BaseBoard", L"Manufacturer"), std::nullopt);
  EXPECT_EQ(diagnosis::QueryWmi(L"SELECT * FROM Win32_VideoController", L"Name"), std::nullopt);
  fs::remove(machine_.sys() / "class/dmi/id/board_name");
  EXPECT_EQ(diagnosis::QueryWmi(L"SELECT * FROM Win32_BaseBoard", L"Product"), std::nullopt);
}

// Available is rounded down and total up to whole GiB, and a total of 0 gives an empty text
// whatever is available. A total of 1 byte becomes 1GB. UINT64_MAX gives 17179869183 rounded down
// and 17179869184 rounded up, so rounding up does not overflow.
TEST(DiagnosisSummary, MemoryRounding) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    uint64_t available, total;
    std::wstring text;
  } cases[] = {
      {0, 0, L""},
      {5 * kGiB, 0, L""},
      {kGiB - 1, 1, L"0GB（可用）/ 1GB（总内存）"},
      {kGiB, 16 * kGiB, L"1GB（可用）/ 16GB（总内存）"},
      {2 * kGiB - 1, 16 * kGiB + 1, L"1GB（可用）/ 17GB（总内存）"},
      {UINT64_MAX, UINT64_MAX, L"17179869183GB（可用）/ 17179869184GB（总内存）"},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosis::MemoryText(c.available, c.total), c.text) << c.total;
}

// The vendor is read from the VEN_ text anywhere in the id, so text around it is ignored and an
// unknown vendor or an empty id gives kGpuVendorOther.
TEST(DiagnosisSummary, HardwareIdVendors) {
  struct Case {
    std::wstring id;
    int vendor;
  } cases[] = {
      {L"PCI\\VEN_10DE&DEV_1C82", diagnosis::kGpuVendorNvidia},
      {L"PCI\\VEN_1002&DEV_73BF", diagnosis::kGpuVendorAmd},
      {L"PCI\\VEN_8086&DEV_3E92", diagnosis::kGpuVendorIntel},
      {L"PCI\\VEN_5143&DEV_0001", diagnosis::kGpuVendorQualcomm},
      {L"PCI\\VEN_1AF4&DEV_1050", diagnosis::kGpuVendorOther},
      {L"PCI\\ven_10de&dev_1c82", diagnosis::kGpuVendorOther},  // case-sensitive
      {L"VEN_8086 VEN_10DE", diagnosis::kGpuVendorNvidia},      // NVIDIA is looked for first
      {L"", diagnosis::kGpuVendorOther},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosis::GetGpuVendorFromHardwareId(c.id), c.vendor) << utils::WideToUtf8(c.id);
}

// Name, suffix and release are joined by single blanks. x64 adds 64位, x86 adds 32位, and any other
// architecture adds nothing.
TEST(DiagnosisSummary, ArchitectureSuffixes) {
  struct Case {
    const char* architecture;
    std::wstring text;
  } cases[] = {
      {"x64", L"Debian GNU/Linux 12 (bookworm) 64位 6.1.0-18-amd64"},
      {"x86", L"Debian GNU/Linux 12 (bookworm) 32位 6.1.0-18-amd64"},
      {"ARM64", L"Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
      {"Unknown", L"Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnosis::OsVersionText("Debian GNU/Linux 12 (bookworm)", c.architecture, "6.1.0-18-amd64"), c.text)
        << c.architecture;
  }
  // No release: the blank stays, as the Windows build leaves it before an empty display version.
  EXPECT_EQ(diagnosis::OsVersionText("Linux", "x64", ""), L"Linux 64位 ");
}

// Sizes are end minus start, in hex, then in KiB. In the first case 0x1000, 0x21000 and 0x2000
// bytes give 4, 132 and 8. The following don't count: shared mappings, non-writable file mappings,
// inaccessible mappings and the named kernel pages. Lines without a dash, or with the end below
// the start, are skipped. In the last case 0x800 plus 0x900 is 4352 bytes, reported as 4.
TEST(DiagnosisSummary, PrivateMemoryFromMaps) {
  struct Case {
    const char* what;
    std::string maps;
    uint64_t kb;
  } cases[] = {
      {"anonymous private, heap and stack count",
       "00400000-00401000 rw-p 00000000 00:00 0 \n"
       "01000000-01021000 rw-p 00000000 00:00 0                                  [heap]\n"
       "7ffd0000-7ffd2000 rw-p 00000000 00:00 0                                  [stack]\n",
       4 + 132 + 8},
      {"guard pages and kernel pages do not",
       "10000000-10100000 ---p 00000000 00:00 0 \n"
       "7fff0000-7fff2000 r--p 00000000 00:00 0                                  [vvar]\n"
       "7fff2000-7fff4000 r-xp 00000000 00:00 0                                  [vdso]\n"
       "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n",
       0},
      {"writable private file mappings count, others not",
       "20000000-20004000 rw-p 00010000 08:01 1234                               /usr/lib/libc.so.6\n"
       "20004000-20008000 r-xp 00000000 08:01 1234                               /usr/lib/libc.so.6\n"
       "30000000-30010000 rw-s 00000000 00:05 99                                 /dev/shm/x\n"
       "40000000-40001000 rw-s 00000000 00:01 5                                  /SYSV00000000 (deleted)\n",
       16},
      {"read-only anonymous counts", "50000000-50002000 r--p 00000000 00:00 0 \n", 8},
      {"broken lines are skipped", "garbage\n60000000 rw-p 0 00:00 0\n70000000-6fffffff rw-p 0 00:00 0\n", 0},
      {"sub-KiB remainder rounds down", "00400000-00400800 rw-p 00000000 00:00 0 \n00500000-00500900 rw-p 00000000 00:00 0\n", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosis::PrivateMemoryKb(c.maps), c.kb) << c.what;
}

}  // namespace
