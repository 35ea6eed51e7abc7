/*
 * Tests how a fake machine's mount table and block devices turn into lettered volumes. C goes to
 * the mount holding the root. Block-device mounts beneath the root take the following letters in
 * mount-point order, one per device, up to Z. The tests also cover disk facts read from queue
 * files, the lookups that use the current machine's settings, and finding the mount that really
 * holds a path. FakeMachine builds the files that ReadVolumes, ReadDisk and FindPathMount read,
 * and ScopedMachine installs it for the calls that take no machine.
 */
#include "platform/sysinfo/drives.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/fs/settings.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/sandbox.h"

namespace platform::sysinfo {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeDisk;
using testsupport::FakeMachine;

// Packs a major and minor number into the form a volume's disk field holds; e.g. Disk(8, 16) is
// sdb.
uint64_t Disk(unsigned major_number, unsigned minor_number) {
  return static_cast<uint64_t>(makedev(major_number, minor_number));
}

// One volume as it should read, compared field by field so a failure names the field.
struct Expected {
  wchar_t letter;
  fs::path root;
  std::string file_system;
  bool read_only;
  bool removable;
  bool usb;
  std::optional<uint64_t> disk;
};

// Counts must match before anything else is compared; volumes are then paired with expectations by
// position, so order matters, and each failure is tagged with its letter.
void ExpectVolumes(const std::vector<Volume>& volumes, const std::vector<Expected>& expected) {
  ASSERT_EQ(volumes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Volume& v = volumes[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(testing::Message() << "volume " << static_cast<char>(e.letter));
    EXPECT_EQ(v.letter, e.letter);
    EXPECT_EQ(v.root, e.root);
    EXPECT_EQ(v.file_system, e.file_system);
    EXPECT_EQ(v.read_only, e.read_only);
    EXPECT_EQ(v.removable, e.removable);
    EXPECT_EQ(v.usb, e.usb);
    EXPECT_EQ(v.disk, e.disk);
  }
}

// A desktop: a SATA disk with three partitions, an NVMe disk with two, a USB stick and a CD.
class DrivesTest : public testing::Test {
 protected:
  // Each partition has its own device number under its disk; e.g. sdb1 is 8:17 and belongs to sdb
  // at 8:16, so a mount of 8:17 reports Disk(8, 16).
  DrivesTest() {
    machine_.AddDisk({.name = "sda", .major = 8, .minor = 0, .rotational = "1", .discard_max_bytes = "0"});
    machine_.AddPartition("sda", "sda1", 8, 1);
    machine_.AddPartition("sda", "sda2", 8, 2);
    machine_.AddPartition("sda", "sda3", 8, 3);
    machine_.AddDisk({.name = "nvme0n1", .major = 259, .minor = 0});
    machine_.AddPartition("nvme0n1", "nvme0n1p1", 259, 1);
    machine_.AddPartition("nvme0n1", "nvme0n1p2", 259, 2);
    // The stick and the CD are both removable, but only the stick is USB, as the expected volumes
    // show.
    machine_.AddDisk({.name = "sdb", .major = 8, .minor = 16, .usb = true, .removable = true});
    machine_.AddPartition("sdb", "sdb1", 8, 17);
    machine_.AddDisk({.name = "sr0", .major = 11, .minor = 0, .removable = true});
  }

  // Built in a test folder named "drives"; each test adds its own mounts and reads from this
  // machine.
  FakeMachine machine_{"drives"};
};

TEST_F(DrivesTest, LettersGoToBlockDevicesInMountPointOrderOnePerDevice) {
  // /proc and /dev/shm have no block device and get no letter. /srv/share repeats 8:3, which /home
  // already letters as F, so it is skipped. /data/snapshots shares /data's source device, so it is
  // skipped too.
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  machine_.AddMount("/proc", "0:21", "proc", "proc");
  machine_.AddMount("/home", "8:3", "ext4", "/dev/sda3");
  machine_.AddMount("/boot/efi", "8:1", "vfat", "/dev/sda1");
  machine_.AddMount("/srv/share", "8:3", "ext4", "/dev/sda3");  // a bind mount of /home
  // The "ro" option makes this volume read-only, as the expected H shows.
  machine_.AddMount("/media/usb stick", "8:17", "vfat", "/dev/sdb1", "ro,nosuid");
  // btrfs volumes have anonymous device numbers: found by their source.
  machine_.AddMount("/data", "0:45", "btrfs", "/dev/nvme0n1p2");
  machine_.AddMount("/data/snapshots", "0:46", "btrfs", "/dev/nvme0n1p2");
  // This is a different partition of the NVMe disk from /data, so it gets its own letter even
  // though its disk is the same.
  machine_.AddMount("/mnt/raw", "259:1", "xfs", "/dev/nvme0n1p1");
  machine_.AddMount("/dev/shm", "0:24", "tmpfs", "tmpfs");
  machine_.AddMount("/media/cd", "11:0", "iso9660", "/dev/sr0", "ro");

  ExpectVolumes(ReadVolumes(*machine_.machine(), "/"),
                {
                    {L'C', "/", "ext4", false, false, false, Disk(8, 0)},
                    {L'D', "/boot/efi", "vfat", false, false, false, Disk(8, 0)},
                    {L'E', "/data", "btrfs", false, false, false, Disk(259, 0)},
                    {L'F', "/home", "ext4", false, false, false, Disk(8, 0)},
                    {L'G', "/media/cd", "iso9660", true, true, false, Disk(11, 0)},
                    {L'H', "/media/usb stick", "vfat", true, true, true, Disk(8, 16)},
                    {L'I', "/mnt/raw", "xfs", false, false, false, Disk(259, 0)},
                });
}

TEST_F(DrivesTest, TheLastMountAtAPointHidesTheEarlierOnes) {
  // Two mounts on / and two on /data: only the later of each counts, so the overlay and sda3
  // disappear.
  machine_.AddMount("/", "0:30", "overlay", "overlay");
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  machine_.AddMount("/data", "8:3", "ext4", "/dev/sda3");
  machine_.AddMount("/data", "8:17", "vfat", "/dev/sdb1");

  ExpectVolumes(ReadVolumes(*machine_.machine(), "/"),
                {
                    {L'C', "/", "ext4", false, false, false, Disk(8, 0)},
                    {L'D', "/data", "vfat", false, true, true, Disk(8, 16)},
                });
}

TEST_F(DrivesTest, UnderAnotherRootOnlyMountsBeneathItGetLetters) {
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  machine_.AddMount("/srv", "8:3", "xfs", "/dev/sda3");
  machine_.AddMount("/home", "259:2", "ext4", "/dev/nvme0n1p2");
  // /srv/zvx shares the text /srv/zv but not a whole path part, so it gets no letter under the
  // root /srv/zv.
  machine_.AddMount("/srv/zvx", "259:1", "ext4", "/dev/nvme0n1p1");  // beside the root, not beneath
  // The root /srv/zv/ lies in the /srv mount, so C reports xfs at /srv/zv without the trailing
  // slash; / and /home lie outside and get no letter.
  machine_.AddMount("/srv/zv/mnt/x", "8:17", "vfat", "/dev/sdb1");

  // C is the mount that holds the root, and "C:\" is the root itself.
  ExpectVolumes(ReadVolumes(*machine_.machine(), "/srv/zv/"),
                {
                    {L'C', "/srv/zv", "xfs", false, false, false, Disk(8, 0)},
                    {L'D', "/srv/zv/mnt/x", "vfat", false, true, true, Disk(8, 16)},
                });
  // With a root inside /srv/zvx, C is that mount but reported at the root path itself, and no
  // other mount lies beneath it.
  ExpectVolumes(ReadVolumes(*machine_.machine(), "/srv/zvx/inner"),
                {{L'C', "/srv/zvx/inner", "ext4", false, false, false, Disk(259, 0)}});
}

TEST_F(DrivesTest, CExistsWithoutABlockDeviceOrAMountTable) {
  // An overlay root has no block device, yet it still gets C, with no disk.
  machine_.AddMount("/", "0:30", "overlay", "overlay");
  ExpectVolumes(ReadVolumes(*machine_.machine(), "/"), {{L'C', "/", "overlay", false, false, false, std::nullopt}});

  // Without a mount table C still exists, with an empty file system name.
  fs::remove(machine_.proc() / "self" / "mountinfo");
  ExpectVolumes(ReadVolumes(*machine_.machine(), "/"), {{L'C', "/", "", false, false, false, std::nullopt}});
}

TEST_F(DrivesTest, LettersEndAtZ) {
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  // Thirty partitions are mounted at p101 to p130; three digits keep text order equal to number
  // order. With C taken, D to Z give 23 more letters, so the 24th and last volume is p123.
  machine_.AddDisk({.name = "vdb", .major = 252, .minor = 0});
  for (unsigned i = 1; i <= 30; ++i) {
    machine_.AddPartition("vdb", "vdb" + std::to_string(i), 252, i);
    machine_.AddMount(fs::path("/mnt") / ("p" + std::to_string(100 + i)), "252:" + std::to_string(i), "ext4",
                      "/dev/vdb" + std::to_string(i));
  }
  const std::vector<Volume> volumes = ReadVolumes(*machine_.machine(), "/");
  ASSERT_EQ(volumes.size(), 24u);
  EXPECT_EQ(volumes.back().letter, L'Z');
  EXPECT_EQ(volumes.back().root, "/mnt/p123");
}

TEST_F(DrivesTest, DiskFacts) {
  struct Case {
    const char* name;
    std::optional<std::string> rotational;
    std::optional<std::string> discard;
    std::optional<bool> expected_rotational;
    std::optional<uint64_t> expected_discard;
  };
  // "1" and "0" read as spinning and solid-state, and the discard limit reads as a number; a
  // missing queue file or a value that does not parse gives nullopt.
  const Case cases[] = {
      {"solid-state with TRIM", "0", "2147450880", false, 2147450880},
      {"spinning without TRIM", "1", "0", true, 0},
      {"no queue files", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"unreadable values", "2", "lots", std::nullopt, std::nullopt},
  };
  unsigned minor_number = 0;
  for (const Case& c : cases) {
    // Each case gets its own disk, with major 240 and the next minor number, so ReadDisk looks up
    // exactly that disk.
    machine_.AddDisk({.name = "vd" + std::to_string(minor_number), .major = 240, .minor = minor_number,
                      .rotational = c.rotational, .discard_max_bytes = c.discard});
    const std::optional<DiskFacts> facts = ReadDisk(*machine_.machine(), Disk(240, minor_number++));
    ASSERT_TRUE(facts.has_value()) << c.name;
    EXPECT_EQ(facts->rotational, c.expected_rotational) << c.name;
    EXPECT_EQ(facts->discard_max_bytes, c.expected_discard) << c.name;
  }
  // A device number that no disk has gives no facts at all.
  EXPECT_FALSE(ReadDisk(*machine_.machine(), Disk(240, 99)).has_value()) << "no such disk";
}

TEST_F(DrivesTest, PathsAndLettersOfTheCurrentMachine) {
  // The test process's ZERIVIVO_ROOT is its sandbox: C, and one mount beneath it.
  const fs::path root = platform::fs::CurrentSettings().root;
  const fs::path mounted = root / "mnt" / "d drive";
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  machine_.AddMount(mounted, "259:2", "ext4", "/dev/nvme0n1p2");
  machine_.AddMount("/home", "8:3", "ext4", "/dev/sda3");
  // While in scope, this makes the fake machine the one the argument-free calls below read.
  testsupport::ScopedMachine scoped(machine_);

  // C comes from the / mount, which holds the root, and D from the mount beneath it; /home lies
  // outside the root.
  ASSERT_EQ(Volumes().size(), 2u);
  EXPECT_EQ(FindVolume(L'D')->root, mounted);
  EXPECT_FALSE(FindVolume(L'E').has_value());
  EXPECT_EQ(DriveRoot(L'C'), root);
  EXPECT_EQ(DriveRoot(L'D'), mounted);
  EXPECT_EQ(DriveRoot(L'Q'), root) << "a letter without a volume falls back to C";

  EXPECT_EQ(LetterOfPath(root), L'C');
  EXPECT_EQ(LetterOfPath(root / "opt" / "x"), L'C');
  EXPECT_EQ(LetterOfPath(mounted / "Image"), L'D');
  // "d drive2" shares the text of "d drive" but is not inside that folder.
  EXPECT_EQ(LetterOfPath(root / "mnt" / "d drive2"), L'C') << "a sibling is not beneath the mount";
  // mounted/../e leads to root/mnt/e, outside the D mount.
  EXPECT_EQ(LetterOfPath(mounted / ".." / "e"), L'C');
  EXPECT_FALSE(LetterOfPath("/home/user").has_value()) << "outside the root";
}

// The mount that really holds a folder: links resolved first; mounts without a block device, or
// of a device that has no letter, give none; a further mount of a lettered device gives its
// letter.
TEST_F(DrivesTest, TheMountThatReallyHoldsAFolder) {
  // Real folders and links are made because links are resolved on disk. games_link leads into the
  // D mount, and d/to_tmp leads out of it into the tmpfs.
  const fs::path root = testsupport::MakeTestDir("path_mount");
  const fs::path d = root / "mnt" / "d";
  const fs::path tmp = root / "mnt" / "tmp";
  const fs::path share = root / "mnt" / "share";
  const fs::path bind = root / "mnt" / "zbind";
  for (const fs::path& folder : {d / "Games", tmp / "x", share, bind, root / "opt"}) fs::create_directories(folder);
  fs::create_directory_symlink(d / "Games", root / "opt" / "games_link");
  fs::create_directory_symlink(tmp / "x", d / "to_tmp");
  machine_.AddMount("/", "8:2", "ext4", "/dev/sda2");
  machine_.AddMount(d, "259:2", "ext4", "/dev/nvme0n1p2");
  // tmpfs and nfs4 have no block device (their numbers are 0:x), so the folders they hold get no
  // letter.
  machine_.AddMount(tmp, "0:40", "tmpfs", "tmpfs");
  machine_.AddMount(share, "0:52", "nfs4", "server:/export");
  // A second mount of 259:2, the device behind D, so paths in it report D.
  machine_.AddMount(bind, "259:2", "ext4", "/dev/nvme0n1p2");
  machine_.AddMount("/home", "8:3", "ext4", "/dev/sda3");

  struct Case {
    fs::path path;
    fs::path mount_point;
    std::optional<wchar_t> letter;
  };
  // A path not yet made maps to the mount of the folder it would be in. games_link/.. gives d
  // rather than opt, because the link is resolved before ".." is applied.
  const Case cases[] = {
      {root / "opt" / "Zerivivo", "/", L'C'},
      {d / "Games", d, L'D'},
      {d / "Games" / "not yet made", d, L'D'},
      {root / "opt" / "games_link", d, L'D'},
      {root / "opt" / "games_link" / "..", d, L'D'},
      {d / "to_tmp", tmp, std::nullopt},
      {tmp / "x", tmp, std::nullopt},
      {share, share, std::nullopt},
      {bind, bind, L'D'},
      {"/home/user", "/home", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Takes the machine, the root that C stands for, and the path to place.
    const std::optional<PathMount> found = FindPathMount(*machine_.machine(), root, c.path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->mount_point, c.mount_point);
    EXPECT_EQ(found->letter, c.letter);
  }
  // A relative path gives no mount.
  EXPECT_FALSE(FindPathMount(*machine_.machine(), root, "relative/path").has_value());
}

}  // namespace
}  // namespace platform::sysinfo
