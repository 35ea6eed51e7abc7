/*
 * Tests the readers of CPU flags, kernel release and board vendor against a FakeMachine. Each
 * table case builds its own machine, writes proc/cpuinfo when given and checks the answer. Only
 * whole words count (vmxon and svm_lock do not), and only on the lines each check reads: vmx and
 * svm on the flags line, ept on the flags or vmx flags line, npt on the flags line alone.
 */
#include <gtest/gtest.h>

#include "platform/sysinfo/base_board.h"
#include "platform/sysinfo/system_version.h"
#include "platform/sysinfo/virtualization.h"
#include "tests/platform/sysinfo/fake_machine.h"

namespace platform::sysinfo {
namespace {

TEST(VirtFirmwareTest, VmxOrSvmAmongTheProcessorFlags) {
  struct Case {
    const char* name;
    const char* cpuinfo;  // nullptr: no file
    bool enabled;
  };
  // The third case has a vmx flags line but no vmx on the flags line and expects false, so the vmx
  // flags line alone is not enough.
  const Case cases[] = {
      {"Intel, switched on", "processor\t: 0\nflags\t\t: fpu vme vmx est\nvmx flags\t: vnmi ept\n", true},
      {"AMD, switched on", "processor\t: 0\nflags\t\t: fpu svm lm\n", true},
      {"switched off in the firmware", "processor\t: 0\nflags\t\t: fpu vme est\nvmx flags\t: vnmi\n", false},
      {"only a similar flag", "flags\t\t: fpu vmxon svm_lock\n", false},
      {"no flags line", "processor\t: 0\nmodel name\t: Some vmx CPU\n", false},
      {"no cpuinfo", nullptr, false},
  };
  for (const Case& c : cases) {
    // The no-cpuinfo case relies on this folder holding no cpuinfo left from earlier cases.
    testsupport::FakeMachine machine("cpuinfo");
    if (c.cpuinfo != nullptr) machine.WriteProc("cpuinfo", c.cpuinfo);
    EXPECT_EQ(VirtFirmwareEnabled(*machine.machine()), c.enabled) << c.name;
  }
}

TEST(VirtFirmwareTest, SecondLevelTranslationAmongTheFlagsOrTheVmxFlags) {
  struct Case {
    const char* name;
    const char* cpuinfo;  // nullptr: no file
    bool enabled;
  };
  const Case cases[] = {
      {"Intel, EPT in the flags line", "processor\t: 0\nflags\t\t: fpu vmx ept vpid\n", true},
      {"Intel, EPT in the vmx flags line", "flags\t\t: fpu vmx\nvmx flags\t: vnmi ept flexpriority\n", true},
      {"AMD, NPT", "flags\t\t: fpu svm npt lbrv\n", true},
      {"NPT counts only in the flags line", "flags\t\t: fpu vmx\nvmx flags\t: vnmi npt\n", false},
      {"VMX without EPT", "flags\t\t: fpu vmx\nvmx flags\t: vnmi\n", false},
      {"only similar words", "flags\t\t: fpu eptx npt_x\nmodel name\t: ept npt\n", false},
      {"no cpuinfo", nullptr, false},
  };
  for (const Case& c : cases) {
    testsupport::FakeMachine machine("cpuinfo-slat");
    if (c.cpuinfo != nullptr) machine.WriteProc("cpuinfo", c.cpuinfo);
    EXPECT_EQ(SlatEnabled(*machine.machine()), c.enabled) << c.name;
  }
}

TEST(MachineFilesTest, KernelReleaseAndBoardVendor) {
  testsupport::FakeMachine machine("machine-files");
  // Absent files give no release and an empty vendor.
  EXPECT_FALSE(KernelRelease(*machine.machine()).has_value());
  EXPECT_EQ(ReadBoardVendor(*machine.machine()), "");

  machine.WriteProc("sys/kernel/osrelease", "6.1.0-18-amd64\n");
  machine.WriteSys("class/dmi/id/board_vendor", "Acme Board Ltd.\n");
  // The release comes back without its line end, while the board vendor below keeps it.
  EXPECT_EQ(KernelRelease(*machine.machine()), "6.1.0-18-amd64");
  EXPECT_EQ(ReadBoardVendor(*machine.machine()), "Acme Board Ltd.\n");
}

}  // namespace
}  // namespace platform::sysinfo
