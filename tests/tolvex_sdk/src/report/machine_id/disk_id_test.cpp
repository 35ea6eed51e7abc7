/*
 * Tests how ReadDiskId picks a disk and builds its identity from a fake sysfs tree. DiskIdTest
 * registers block devices with their major and minor numbers in a FakeMachine and writes attribute
 * files under class/block. Read then runs the reader over that machine. The cases cover the NVMe
 * and SCSI sources of a serial, device order, probe order, and the devices that are skipped.
 */
#include "tolvex_sdk/src/report/machine_id/disk_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/sysinfo/fake_machine.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class DiskIdTest : public testing::Test {
 protected:
  DiskIdTest() : machine_("disk-id") {}

  void AddDisk(const std::string& name, unsigned major, unsigned minor) {
    machine_.AddDisk({.name = name, .major = major, .minor = minor});
  }
  // A file beside the disk's own ("serial") or in its device folder ("device/model").
  void Write(const std::string& disk, const std::string& file, const std::string& text) {
    machine_.WriteSys(fs::path("class/block") / disk / file, text);
  }
  std::optional<DiskId> Read() const { return ReadDiskId(*machine_.machine()); }

  testsupport::FakeMachine machine_;
};

TEST_F(DiskIdTest, NvmeAttributes) {
  AddDisk("nvme0n1", 259, 0);
  Write("nvme0n1", "device/serial", "  S4EWNX0R123456  \n");
  Write("nvme0n1", "device/model", "Samsung SSD 970 EVO Plus 500GB          \n");
  Write("nvme0n1", "device/firmware_rev", "2B2QEXM7\n");
  const std::optional<DiskId> id = Read();
  ASSERT_TRUE(id);
  // Text joins serial, model and firmware revision, each with its surrounding blanks and line end
  // trimmed.
  EXPECT_EQ(id->Text(), "S4EWNX0R123456Samsung SSD 970 EVO Plus 500GB2B2QEXM7");
}

TEST_F(DiskIdTest, ScsiSerialNumberPage) {
  AddDisk("sda", 8, 0);
  // The page's leading bytes are a header. The serial read from it comes back without the padding
  // blanks and NUL bytes around it.
  Write("sda", "device/vpd_pg80", "\x00\x80\x00\x14    WD-WCC4E1234567\x00\x00\x00\x00"s);
  Write("sda", "device/model", "WDC WD10EZEX-08W\n");
  Write("sda", "device/rev", "1A01\n");
  const std::optional<DiskId> id = Read();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->serial, "WD-WCC4E1234567");
  EXPECT_EQ(id->Text(), "WD-WCC4E1234567WDC WD10EZEX-08W1A01");
}

TEST_F(DiskIdTest, VirtioSerialWithoutModel) {
  AddDisk("vdb", 252, 16);
  Write("vdb", "serial", "second\n");
  AddDisk("vda", 252, 0);
  Write("vda", "serial", "1416630858086674\n");
  const std::optional<DiskId> id = Read();
  ASSERT_TRUE(id);
  // vdb is added first, yet vda at 252:0 sorts before vdb at 252:16.
  EXPECT_EQ(id->Text(), "1416630858086674");  // the lower device number first
}

TEST_F(DiskIdTest, AnEarlierProbeWinsOverAnEarlierDisk) {
  AddDisk("sda", 8, 0);
  Write("sda", "device/vpd_pg80", "\x00\x80\x00\x04SATA"s);
  AddDisk("nvme0n1", 259, 0);
  Write("nvme0n1", "device/serial", "NVME\n");
  // sda at 8:0 comes before nvme0n1 at 259:0. But sda's serial is only in the SCSI page, and the
  // NVMe serial attribute is probed before that page.
  ASSERT_TRUE(Read());
  EXPECT_EQ(Read()->serial, "NVME");
}

TEST_F(DiskIdTest, VirtualDisksPartitionsAndDisksBeyondSixteenDoNotCount) {
  AddDisk("sda", 8, 0);
  machine_.WriteSys("devices/virtual/block/loop0/dev", "7:0\n");
  machine_.WriteSys("devices/virtual/block/loop0/serial", "LOOP\n");
  fs::create_directory_symlink(machine_.sys() / "devices/virtual/block/loop0", machine_.sys() / "class/block/loop0");
  machine_.AddPartition("sda", "sda1", 8, 1);
  Write("sda1", "serial", "PARTITION\n");
  // Together with sda these make sixteen disks, sdb to sdp at 8:16 to 8:240, none with a serial.
  for (unsigned i = 1; i < 16; ++i) AddDisk("sd" + std::string(1, static_cast<char>('a' + i)), 8, 16 * i);
  AddDisk("sdq", 65, 0);  // the seventeenth disk
  Write("sdq", "serial", "SEVENTEENTH\n");
  Write("sda", "device/serial", "   \n");  // blanks are no serial
  // The loop device lies under devices/virtual, sda1 is a partition and sdq is past the sixteen,
  // so none of their serials count. With sda giving none either, no disk is found.
  EXPECT_EQ(Read(), std::nullopt);
}

}  // namespace
}  // namespace ZKMacID
