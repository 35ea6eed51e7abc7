/*
 * Builds fake machines with DriveTestMachine, where AddC gives a volume the letter C and each
 * AddVolume takes the next letter from D on, and checks how FixedDriveMap groups fixed volumes by
 * disk and how PickSsdDrive chooses one solid-state drive. PickSsdDrive also fills ssd_letters
 * with every solid-state letter it saw, whether or not one is chosen. The probe tests cover USB
 * and file-system checks, a writable check that must leave the volume as it found it, and
 * FindLargestLocalDrive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/drive_test_machine.h"
#include "utils/drive_probes.h"
#include "utils/fixed_drive_map.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::DriveTestMachine;
using testsupport::kGiB;

// Only the file names are collected, so comparing two calls shows any file the probe left behind
// or removed.
std::set<fs::path> Entries(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(FixedDriveMapTest, GroupsFixedVolumesByDiskInScanOrder) {
  DriveTestMachine machine("grouping");
  const std::string first = machine.AddDisk();
  const std::string second = machine.AddDisk({.ssd = false});
  const std::string stick = machine.AddDisk({.usb = true, .removable = true});
  machine.AddC(first, "ext4", 10 * kGiB);
  machine.AddVolume(second, "ext4", kGiB);  // D
  machine.AddVolume(first, "xfs", kGiB);    // E
  machine.AddVolume(stick, "vfat", kGiB);   // F: removable, not listed
  machine.AddVolume(second, "vfat", kGiB);  // G
  // A tmpfs mount that belongs to none of the added disks adds no group.
  machine.fake().AddMount(DriveTestMachine::root() / "mnt" / "tmp", "0:40", "tmpfs", "tmpfs");

  const FixedDriveMap map;
  ASSERT_EQ(map.drives().size(), 2u);
  // The first disk holds C and E in the order their letters were given; the USB stick's F is
  // dropped as removable.
  EXPECT_EQ(map.drives()[0].second, (std::vector<wchar_t>{L'C', L'E'}));
  EXPECT_EQ(map.drives()[1].second, (std::vector<wchar_t>{L'D', L'G'}));
  EXPECT_NE(map.drives()[0].first, map.drives()[1].first);
  EXPECT_TRUE(map.ssd_letters().empty()) << "filled by PickSsdDrive only";
}

TEST(FixedDriveMapTest, SolidStateVerdicts) {
  struct Case {
    const char* name;
    std::optional<std::string> discard_max_bytes;
    std::optional<std::string> rotational;
    bool solid_state;
  };
  // In these cases a disk counts as solid state unless TRIM is read as 0 or rotation as 1: values
  // that are missing or unreadable count against neither.
  const Case cases[] = {
      {"NVMe: TRIM, no seek penalty", "2199023255040", "0", true},
      {"TRIM but rotational", "512", "1", false},
      {"no TRIM", "0", "0", false},
      {"answers nothing", std::nullopt, std::nullopt, true},
      {"unreadable TRIM, not rotational", "many", "0", true},
      {"unreadable TRIM, rotational", std::nullopt, "1", false},
      {"no TRIM, rotation unknown", "0", std::nullopt, false},
  };
  for (const Case& c : cases) {
    DriveTestMachine machine("verdict");
    machine.fake().AddDisk(
        {.name = "sda", .major = 8, .minor = 0, .rotational = c.rotational, .discard_max_bytes = c.discard_max_bytes});
    machine.fake().AddPartition("sda", "sda1", 8, 1);
    const fs::path d = DriveTestMachine::root() / "mnt" / "d";
    fs::create_directories(d);
    machine.fake().AddMount(d, "8:1", "ext4", "/dev/sda1");
    // 50 GiB free and an ext4 volume, which IsNtfsOrRefs accepts, so only the solid-state verdict
    // decides whether D is chosen.
    machine.fake().SetFreeBytes(d, 50 * kGiB);

    FixedDriveMap map;
    const std::optional<SsdDriveChoice> choice = map.PickSsdDrive(true);
    // ssd_letters holds D whenever the disk is solid state, apart from whether a choice results.
    EXPECT_EQ(map.ssd_letters(), c.solid_state ? std::vector<wchar_t>{L'D'} : std::vector<wchar_t>{}) << c.name;
    EXPECT_EQ(choice.has_value(), c.solid_state) << c.name;
  }
}

TEST(FixedDriveMapTest, ADiskThatHasGoneIsSkipped) {
  DriveTestMachine machine("gone");
  const std::string disk = machine.AddDisk();
  machine.AddVolume(disk, "ext4", 50 * kGiB);
  FixedDriveMap map;
  // The disk's entry under sys/dev/block is removed after the map is built, so PickSsdDrive must
  // skip the disk instead of using it.
  fs::remove(machine.fake().sys() / "dev" / "block" / "240:0");
  EXPECT_FALSE(map.PickSsdDrive(false).has_value());
  EXPECT_TRUE(map.ssd_letters().empty());
}

struct Volume {
  int disk;  // index into the disks of the case
  const char* fs_type;
  std::optional<uint64_t> free_bytes;
};

struct ChoiceCase {
  const char* name;
  std::vector<testsupport::DiskKind> disks;
  // Volumes take letters from D on in the order listed, since these cases add no C.
  std::vector<Volume> volumes;  // D, E, F, ...
  bool require_local_ntfs;
  // No letter means PickSsdDrive returns nothing; free_gib is then not checked.
  std::optional<wchar_t> letter;
  uint64_t free_gib;
  std::vector<wchar_t> ssd_letters;
};

TEST(FixedDriveMapTest, ChoiceOfTheSolidStateDrive) {
  // Free space counts in whole GiB, so 100 GiB plus kGiB - 1 bytes counts as 100, ties with E and
  // loses to D, met first. Each disk offers only its roomiest letter: if that letter fails the
  // NTFS requirement the disk gives nothing, and a smaller letter is not tried. A USB disk's
  // letters still appear in ssd_letters, though it is never chosen.
  const ChoiceCase cases[] = {
      {"equal drives: the one met first", {{}, {}}, {{0, "ext4", 100 * kGiB}, {1, "ext4", 100 * kGiB}}, true, L'D', 100,
       {L'D', L'E'}},
      {"one more GiB wins", {{}, {}}, {{0, "ext4", 100 * kGiB}, {1, "ext4", 101 * kGiB}}, true, L'E', 101, {L'D', L'E'}},
      {"whole GiB only", {{}, {}}, {{0, "ext4", 100 * kGiB + kGiB - 1}, {1, "ext4", 100 * kGiB}}, true, L'D', 100,
       {L'D', L'E'}},
      {"under 1 GiB is never chosen", {{}}, {{0, "ext4", kGiB * 9 / 10}}, false, std::nullopt, 0, {L'D'}},
      {"free space unknown", {{}}, {{0, "ext4", std::nullopt}}, false, std::nullopt, 0, {L'D'}},
      {"equal letters of one disk: the first", {{}}, {{0, "ext4", 40 * kGiB}, {0, "xfs", 40 * kGiB}}, true, L'D', 40,
       {L'D', L'E'}},
      {"roomiest letter not NTFS: the disk gives nothing", {{}}, {{0, "ext4", 30 * kGiB}, {0, "vfat", 50 * kGiB}}, true,
       std::nullopt, 0, {L'D', L'E'}},
      {"without the requirement any file system", {{}}, {{0, "ext4", 30 * kGiB}, {0, "vfat", 50 * kGiB}}, false, L'E',
       50, {L'D', L'E'}},
      {"USB disk passed over", {{.usb = true}, {}}, {{0, "ext4", 90 * kGiB}, {1, "btrfs", 30 * kGiB}}, true, L'E', 30,
       {L'D', L'E'}},
      {"rotational disk is not a candidate", {{.ssd = false}, {}}, {{0, "ext4", 900 * kGiB}, {1, "ext4", 30 * kGiB}},
       true, L'E', 30, {L'E'}},
      {"no drives", {}, {}, true, std::nullopt, 0, {}},
  };
  for (const ChoiceCase& c : cases) {
    DriveTestMachine machine("choice");
    std::vector<std::string> disks;
    for (const testsupport::DiskKind& kind : c.disks) disks.push_back(machine.AddDisk(kind));
    for (const Volume& volume : c.volumes) machine.AddVolume(disks[volume.disk], volume.fs_type, volume.free_bytes);

    FixedDriveMap map;
    const std::optional<SsdDriveChoice> choice = map.PickSsdDrive(c.require_local_ntfs);
    EXPECT_EQ(choice.has_value(), c.letter.has_value()) << c.name;
    if (choice && c.letter) {
      EXPECT_EQ(choice->letter, *c.letter) << c.name;
      EXPECT_EQ(choice->free_gib, c.free_gib) << c.name;
    }
    EXPECT_EQ(map.ssd_letters(), c.ssd_letters) << c.name;
  }
}

TEST(DriveProbesTest, UsbAndFileSystem) {
  DriveTestMachine machine("probes");
  const std::string disk = machine.AddDisk();
  const std::string stick = machine.AddDisk({.usb = true});
  // C sits on overlay with its free space unknown.
  machine.AddC(disk, "overlay", std::nullopt);
  machine.AddVolume(disk, "ext4", kGiB);    // D
  machine.AddVolume(stick, "EXT4", kGiB);   // E
  machine.AddVolume(disk, "vfat", kGiB);    // F
  machine.AddVolume(disk, "btrfs", kGiB);   // G
  machine.AddVolume(disk, "xfs", kGiB);     // H
  machine.AddVolume(disk, "ntfs3", kGiB);   // I

  EXPECT_FALSE(IsUsbDrive(L'D'));
  EXPECT_TRUE(IsUsbDrive(L'E'));
  EXPECT_FALSE(IsUsbDrive(L'Q'));

  EXPECT_EQ(GetFileSystemName(L'C'), L"overlay");
  EXPECT_EQ(GetFileSystemName(L'F'), L"vfat");
  EXPECT_FALSE(GetFileSystemName(L'Q').has_value());

  // ext4, btrfs, xfs and the uppercase EXT4 pass; overlay, vfat and ntfs3 fail, as do a lowercase
  // letter and any letter with no volume.
  const std::pair<wchar_t, bool> cases[] = {
      {L'C', false}, {L'D', true}, {L'E', true}, {L'F', false}, {L'G', true},
      {L'H', true},  {L'I', false}, {L'd', false}, {L'Q', false}, {L'@', false},
  };
  for (const auto& [letter, expected] : cases) {
    EXPECT_EQ(IsNtfsOrRefs(letter), expected) << static_cast<char>(letter);
  }
}

TEST(DriveProbesTest, WritableProbeCreatesItsOwnFileAndRemovesIt) {
  DriveTestMachine machine("writable");
  const std::string disk = machine.AddDisk();
  const fs::path d = machine.AddVolume(disk, "ext4", kGiB);
  // The "ro" option mounts E read-only, so its probe must fail without creating anything.
  const fs::path e = machine.AddVolume(disk, "ext4", kGiB, "ro,relatime");
  // Files that a probe with a fixed name would have truncated or followed.
  std::ofstream(d / "zerivivo_temp.txt") << "keep me";
  fs::create_symlink("/etc/passwd", d / "zerivivo_temp.link");
  const std::set<fs::path> before = Entries(d);

  // The probe succeeds beside the existing file and link, leaving the file's contents and the
  // folder's entries unchanged.
  EXPECT_TRUE(IsDriveWritable(L'D'));
  EXPECT_EQ(Entries(d), before) << "no probe file is left";
  std::ifstream kept(d / "zerivivo_temp.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

  EXPECT_FALSE(IsDriveWritable(L'E')) << "mounted read-only";
  EXPECT_TRUE(Entries(e).empty());

  // With a file where the mount folder was, the probe reports false.
  fs::remove_all(d);
  std::ofstream(d) << "a file where the folder was";
  EXPECT_FALSE(IsDriveWritable(L'D')) << "root is not a folder";
  EXPECT_FALSE(IsDriveWritable(L'Q')) << "no such volume";
}

TEST(DriveProbesTest, LargestLocalDrive) {
  struct Case {
    const char* name;
    std::vector<testsupport::DiskKind> disks;
    const char* c_fs;
    std::optional<uint64_t> c_free;
    std::vector<Volume> volumes;
    std::vector<std::string> options;  // per volume; "ro" mounts it read-only
    DriveFreeSpace expected;
  };
  // A decimal figure, unlike kGiB, so free space here is compared in bytes.
  const uint64_t fifty_gb = 50'000'000'000;
  // Ties go to the later letter; when no drive qualifies the result is 0 bytes on C, even with no
  // drives at all. In the long case the 90-byte volumes are USB, removable or read-only, and H's
  // free space is unknown, so D's 10 bytes win.
  const Case cases[] = {
      {"equal free space: the later letter", {{}}, "ext4", fifty_gb, {{0, "ext4", fifty_gb}}, {}, {fifty_gb, L'D'}},
      {"more free space wins", {{}}, "ext4", fifty_gb + 1, {{0, "ext4", fifty_gb}}, {}, {fifty_gb + 1, L'C'}},
      {"only FAT", {{}}, "vfat", fifty_gb, {{0, "vfat", fifty_gb}}, {}, {0, L'C'}},
      {"only E qualifies, nothing free", {{}}, "overlay", fifty_gb, {{0, "vfat", fifty_gb}, {0, "xfs", 0}}, {},
       {0, L'E'}},
      {"larger USB, removable, read-only and unknown drives are left out",
       {{}, {.usb = true}, {.removable = true}},
       "overlay", std::nullopt,
       {{0, "ext4", 10}, {1, "ext4", 90}, {2, "ext4", 90}, {0, "ext4", 90}, {0, "ext4", std::nullopt}},
       {"rw", "rw", "rw", "ro", "rw"},
       {10, L'D'}},
      {"no drives", {}, "overlay", std::nullopt, {}, {}, {0, L'C'}},
  };
  for (const Case& c : cases) {
    DriveTestMachine machine("largest");
    std::vector<std::string> disks;
    for (const testsupport::DiskKind& kind : c.disks) disks.push_back(machine.AddDisk(kind));
    // C is added only when a disk exists, so the "no drives" case has no C volume at all.
    if (!disks.empty()) machine.AddC(disks[0], c.c_fs, c.c_free);
    for (size_t i = 0; i < c.volumes.size(); ++i) {
      const Volume& v = c.volumes[i];
      // A volume without a listed option is mounted read-write.
      machine.AddVolume(disks[v.disk], v.fs_type, v.free_bytes, i < c.options.size() ? c.options[i] : "rw");
    }
    const DriveFreeSpace largest = FindLargestLocalDrive();
    EXPECT_EQ(largest.free_bytes, c.expected.free_bytes) << c.name;
    EXPECT_EQ(largest.letter, c.expected.letter) << c.name;
  }
}

}  // namespace
}  // namespace utils
