/*
 * Tests the machine-fact queries with their inputs replaced. CPUID answers come from a table built
 * with FakeCpuid, Leaf0 and PutBrand. Files under /sys and /proc come from a FakeMachine that
 * ScopedMachine installs for one case, and command output comes as text or from a helper program.
 * The deciders VtEnabledOf, HypervisorStateOf and CpuArchitectureOf are checked over tables of
 * inputs. GetCpuInfo, GetCpuVtSupport, the base-board, OS-version and power queries, and
 * RunCommandCapture are checked end to end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/src/global_config/log_capture.h"
#include "utils/base_board.h"
#include "utils/command_capture.h"
#include "utils/cpu_info.h"
#include "utils/power_status.h"
#include "utils/system_version.h"
#include "utils/virtualization.h"

namespace utils {
namespace {

using platform::sysinfo::CpuidRegisters;
using namespace std::chrono_literals;

// CPUID answers from a table; leaves not listed are missing.
platform::sysinfo::CpuidFn FakeCpuid(std::map<uint32_t, CpuidRegisters> leaves) {
  // The table is moved into the lambda, so the returned function stays usable after the caller's
  // map is gone.
  return [leaves = std::move(leaves)](uint32_t leaf) -> std::optional<CpuidRegisters> {
    const auto found = leaves.find(leaf);
    if (found == leaves.end()) return std::nullopt;
    return found->second;
  };
}

// Leaf 0 with the highest basic leaf and a twelve-character vendor id.
CpuidRegisters Leaf0(uint32_t highest, const char* vendor) {
  CpuidRegisters r{highest, 0, 0, 0};
  // The vendor id is laid out across EBX, EDX and ECX in that order, as CPUID leaf 0 returns it.
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

// The three brand leaves holding `text` (at most 48 bytes), NUL-padded.
void PutBrand(std::map<uint32_t, CpuidRegisters>& leaves, const std::string& text) {
  char bytes[48] = {};
  // Text past 48 bytes is dropped, and shorter text is followed by zero bytes.
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegisters r;
    std::memcpy(&r.eax, bytes + 16 * i, 4);
    std::memcpy(&r.ebx, bytes + 16 * i + 4, 4);
    std::memcpy(&r.ecx, bytes + 16 * i + 8, 4);
    std::memcpy(&r.edx, bytes + 16 * i + 12, 4);
    // Leaves 0x80000002 to 0x80000004 carry 16 bytes each, in EAX, EBX, ECX, EDX order.
    leaves[0x80000002u + i] = r;
  }
}

TEST(CpuInfoTest, VendorCodes) {
  struct Case {
    const char* name;
    std::map<uint32_t, CpuidRegisters> leaves;
    int vendor;
  };
  // A highest basic leaf of 0, or one with the top bit set, gives Unknown even when the vendor id
  // is known.
  const Case cases[] = {
      {"Intel", {{0, Leaf0(0x16, "GenuineIntel")}}, kCpuVendorIntel},
      {"AMD", {{0, Leaf0(0x10, "AuthenticAMD")}}, kCpuVendorAmd},
      {"another vendor", {{0, Leaf0(0xd, "HygonGenuine")}}, kCpuVendorOther},
      {"no basic leaves", {{0, Leaf0(0, "GenuineIntel")}}, kCpuVendorUnknown},
      {"negative highest leaf", {{0, Leaf0(0x80000000u, "GenuineIntel")}}, kCpuVendorUnknown},
      {"no CPUID at all", {}, kCpuVendorUnknown},
  };
  for (const Case& c : cases) {
    // Sentinel values show what GetCpuInfo writes: vendor gets a value in every case, while brand
    // keeps its old text when no brand leaf exists.
    int vendor = -5;
    std::string brand = "kept";
    GetCpuInfo(FakeCpuid(c.leaves), &vendor, &brand);
    EXPECT_EQ(vendor, c.vendor) << c.name;
    EXPECT_EQ(brand, "kept") << c.name << ": no brand leaves";
  }
  EXPECT_STREQ(CpuVendorText(kCpuVendorUnknown), "Unknown");
  EXPECT_STREQ(CpuVendorText(kCpuVendorIntel), "Intel");
  EXPECT_STREQ(CpuVendorText(kCpuVendorAmd), "AMD");
  EXPECT_STREQ(CpuVendorText(kCpuVendorOther), "Other");
}

TEST(CpuInfoTest, BrandText) {
  const std::string full(48, 'x');
  struct Case {
    const char* name;
    std::string leaves_text;
    std::string brand;
  };
  // A brand that starts with NUL counts as absent and leaves the old text. Otherwise leading and
  // trailing blanks are kept, and a brand that fills all 48 bytes needs no terminator.
  const Case cases[] = {
      {"blanks kept", "  Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  ", "  Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  "},
      {"all 48 bytes used", full, full},
      {"starts with NUL", std::string("\0abc", 4), "kept"},
  };
  for (const Case& c : cases) {
    std::map<uint32_t, CpuidRegisters> leaves = {{0, Leaf0(0x16, "GenuineIntel")}};
    PutBrand(leaves, c.leaves_text);
    int vendor = 0;
    std::string brand = "kept";
    GetCpuInfo(FakeCpuid(leaves), &vendor, &brand);
    EXPECT_EQ(brand, c.brand) << c.name;
  }
}

TEST(VirtualizationTest, ProcessorSupport) {
  struct Case {
    const char* name;
    std::map<uint32_t, CpuidRegisters> leaves;
    int support;
  };
  // Intel is judged by bit 5 of ECX in leaf 1 and AMD by bit 2 of ECX in leaf 0x80000001. The AMD
  // case without SVM also sets every bit of leaf 1 ECX, showing that AMD is judged only by its own
  // bit.
  const Case cases[] = {
      {"Intel with VMX", {{0, Leaf0(0x16, "GenuineIntel")}, {1, {0, 0, 1u << 5, 0}}}, 1},
      {"Intel without VMX", {{0, Leaf0(0x16, "GenuineIntel")}, {1, {0, 0, ~(1u << 5), 0}}}, 0},
      {"AMD with SVM", {{0, Leaf0(0x10, "AuthenticAMD")}, {0x80000001u, {0, 0, 1u << 2, 0}}}, 1},
      {"AMD without SVM", {{0, Leaf0(0x10, "AuthenticAMD")}, {0x80000001u, {0, 0, 0, ~0u}}, {1, {0, 0, ~0u, 0}}}, 0},
      {"another vendor", {{0, Leaf0(0xd, "HygonGenuine")}, {1, {0, 0, ~0u, 0}}}, -1},
      {"Intel without leaf 1", {{0, Leaf0(0, "GenuineIntel")}}, -1},
      {"no CPUID", {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCpuVtSupport(FakeCpuid(c.leaves)), c.support) << c.name;
}

TEST(VirtualizationTest, EnabledDecision) {
  struct Case {
    int hypervisor;
    int support;
    bool firmware;
    int enabled;
  };
  // A running hypervisor decides alone. Otherwise unknown support (-1) gives -1, and 1 needs both
  // support 1 and the firmware flag.
  const Case cases[] = {
      {1, -1, false, 1}, {1, 0, false, 1},  {1, 1, false, 1},   // a hypervisor runs: yes, whatever else
      {0, -1, true, -1}, {-1, -1, true, -1},                    // support not known
      {0, 1, true, 1},   {-1, 1, true, 1},                      // supported and switched on
      {0, 1, false, 0},  {0, 0, true, 0},   {-1, 0, false, 0},  // switched off or not supported
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VtEnabledOf(c.hypervisor, c.support, c.firmware), c.enabled)
        << c.hypervisor << " " << c.support << " " << c.firmware;
  }
}

TEST(VirtualizationTest, HypervisorAnswers) {
  struct Case {
    const char* output;
    int state;
  };
  // Blanks and CR are trimmed. The lowercase word none means no hypervisor, and the other
  // lowercase single words listed mean one. Empty, blank, uppercase, multi-line or message text is
  // unknown (-1).
  const Case cases[] = {
      {"none\n", 0},
      {"kvm\n", 1},
      {"microsoft\n", 1},
      {"  vm-other \r\n", 1},
      {"", -1},  // the command is missing
      {"\n", -1},
      {"NONE\n", -1},
      {"FALSE\r\r\n", -1},
      {"Failed to check for virtualization: No such file\n", -1},
      {"kvm\nnone\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HypervisorStateOf(c.output), c.state) << c.output;
}

TEST(SystemFactsTest, BaseBoardVendor) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    const char* vendor;
  };
  // Blanks are erased throughout, not just trimmed, and a first line reading Manufacturer is
  // skipped. The firmware placeholder is returned as it is.
  const Case cases[] = {
      {"maker with blanks", "Acme Board Ltd.\n", "AcmeBoardLtd."},
      {"column header as the old tool wrote it", "Manufacturer  \r\r\nAcme Board Ltd.   \r\r\n", "AcmeBoardLtd."},
      {"placeholder of the firmware", "To be filled by O.E.M.\n", "TobefilledbyO.E.M."},
      {"no DMI table", nullptr, ""},
  };
  for (const Case& c : cases) {
    testsupport::FakeMachine machine("board");
    if (c.file != nullptr) machine.WriteSys("class/dmi/id/board_vendor", c.file);
    // The fake machine is active only while scoped lives, so each case reads its own files.
    testsupport::ScopedMachine scoped(machine);
    // GetBaseBoardVendor returns what this query found, so the query must run first.
    QueryBaseBoardVendor();
    EXPECT_EQ(GetBaseBoardVendor(), c.vendor) << c.name;
  }
  EXPECT_EQ(EraseAll("a-b--c-", "-"), "abc");
  // An empty pattern leaves the text unchanged.
  EXPECT_EQ(EraseAll("abc", ""), "abc");
}

TEST(SystemFactsTest, OsVersionFromTheKernelRelease) {
  struct Case {
    const char* release;  // nullptr: no file
    const char* version;
  };
  // Up to three numeric parts are kept before any suffix, and missing parts become 0. The build
  // keeps its low 16 bits, so 131077 (0x20005) gives 5. A part too large to read, or text not
  // starting with a digit, gives the empty string.
  const Case cases[] = {
      {"6.1.0-18-amd64\n", "6.1.0"},
      {"6.18.44-fc-v1607\n", "6.18.44"},
      {"5.10\n", "5.10.0"},
      {"4\n", "4.0.0"},
      {"4.19.131077\n", "4.19.5"},  // the build keeps its low 16 bits
      {"99999999999.1.2\n", ""},
      {"linux-6.1\n", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    testsupport::FakeMachine machine("release");
    if (c.release != nullptr) machine.WriteProc("sys/kernel/osrelease", c.release);
    testsupport::ScopedMachine scoped(machine);
    EXPECT_EQ(GetOsVersion(), c.version) << (c.release ? c.release : "no file");
  }
}

TEST(SystemFactsTest, Architecture) {
  // Only listed machine names map: i686 and i386 give x86, while i786 gives Unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x64"}, {"aarch64", "ARM64"}, {"i686", "x86"},  {"i386", "x86"},     {"armv7l", "ARM"},
      {"ia64", "IA64"},  {"riscv64", "Unknown"}, {"i786", "Unknown"}, {"", "Unknown"},
  };
  for (const auto& [machine_name, architecture] : cases) {
    EXPECT_EQ(CpuArchitectureOf(machine_name), architecture) << machine_name;
  }
  EXPECT_NE(GetCpuArchitecture(), "Unknown") << "the build machine is one of the known ones";
}

TEST(SystemFactsTest, PowerStatus) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // beneath class/power_supply
    bool has_class;
    int32_t ac_line_status;
    bool has_battery;
  };
  // ac_line_status is 1 on mains, 0 on battery and 255 when the class folder is missing. A desktop
  // with an empty class counts as on mains with no battery.
  const Case cases[] = {
      {"desktop", {}, true, 1, false},
      {"laptop on battery", {{"AC/type", "Mains"}, {"AC/online", "0"}, {"BAT0/type", "Battery"},
                             {"BAT0/status", "Discharging"}}, true, 0, true},
      {"laptop on mains", {{"AC/type", "Mains"}, {"AC/online", "1"}, {"BAT0/type", "Battery"},
                           {"BAT0/status", "Full"}}, true, 1, true},
      {"power supplies cannot be read", {}, false, 255, false},
  };
  for (const Case& c : cases) {
    testsupport::FakeMachine machine("power-status");
    if (c.has_class) std::filesystem::create_directories(machine.sys() / "class" / "power_supply");
    for (const auto& [file, text] : c.files) machine.WriteSys(std::filesystem::path("class/power_supply") / file, text);
    testsupport::ScopedMachine scoped(machine);
    PowerStatus status;
    GetPowerStatus(&status);
    EXPECT_EQ(status.ac_line_status, c.ac_line_status) << c.name;
    EXPECT_EQ(status.has_battery, c.has_battery) << c.name;
    // power_strategy stays 0 in every case.
    EXPECT_EQ(status.power_strategy, 0) << c.name;
  }
}

TEST(RunCommandCaptureTest, OutputOrTheEmptyString) {
  const std::string helper = ZV_OUTPUT_HELPER_PATH;
  // --text goes to standard output and --err to standard error, and both end up in the one
  // returned string.
  EXPECT_EQ(RunCommandCapture("\"" + helper + "\" --text \"two words\" --err \" and more\" --exit 1"),
            "two words and more")
      << "the exit code does not matter";
  // Output is kept byte for byte, NUL included.
  EXPECT_EQ(RunCommandCapture(helper + " --out 3"), std::string("\0\1\2", 3));

  EXPECT_EQ(RunCommandCapture("/nonexistent/zv-program --text x"), "");
  // The program must be given by path, because a bare name is not searched for.
  EXPECT_EQ(RunCommandCapture("zv_output_helper --text x"), "") << "no PATH search";
  EXPECT_EQ(RunCommandCapture("\"" + helper + " --text x"), "") << "unbalanced quote";
  EXPECT_EQ(RunCommandCapture(""), "");
  // The helper closes its output and then hangs. At the 200 ms time-out it is killed, and even its
  // partial output is dropped.
  EXPECT_EQ(RunCommandCapture(helper + " --text partial --close --hang", 200ms), "") << "killed at the time-out";
}

TEST(RunCommandCaptureTest, AnOverlongOutputIsCutAndTheCutLogged) {
  // Collects the log lines so the cut message can be checked.
  testsupport::LogCapture log("command_capture_cut");
  const std::string command = std::string(ZV_OUTPUT_HELPER_PATH) + " --out " + std::to_string(20u << 20);
  // 20 MiB of output is cut to 16 << 20 = 16777216 bytes.
  EXPECT_EQ(RunCommandCapture(command).size(), 16u << 20);
  const std::string text = log.Text();
  EXPECT_NE(text.find("[RunCommandCapture]: output cut at 16777216 bytes: " + command + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace utils
