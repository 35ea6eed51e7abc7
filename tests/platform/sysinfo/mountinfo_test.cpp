/*
 * Tests ParseMountInfo and HasReadOnlyOption on literal text. The parser finds fields on both
 * sides of the "-" separator, whatever number of optional fields comes before it. It decodes octal
 * escapes and drops lines that lack fields or have a bad device number. The last line needs no
 * line end.
 */
#include "platform/sysinfo/mountinfo.h"

#include <gtest/gtest.h>

namespace platform::sysinfo {
namespace {

TEST(MountInfoTest, ReadsFieldsAroundOptionalFieldsAndDecodesEscapes) {
  // The second line has two optional fields before "-" and the escapes \040, \011 and \134.
  const std::vector<MountEntry> entries = ParseMountInfo(
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "40 28 8:17 /sub /media/my\\040disk\\011tab\\134x ro,nosuid master:3 propagate_from:2 - vfat /dev/sdb1 "
      "rw,fmask=0022\n"
      "41 28 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,ssd\n"
      "50 28 0:24 / /dev/shm rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(entries.size(), 4u);

  EXPECT_EQ(entries[0].major, 254u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fs_type, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/vda");
  EXPECT_EQ(entries[0].super_options, "rw,discard");

  EXPECT_EQ(entries[1].major, 8u);
  EXPECT_EQ(entries[1].minor, 17u);
  EXPECT_EQ(entries[1].root, "/sub");
  // The decoded mount point: a blank, a tab and one backslash.
  EXPECT_EQ(entries[1].mount_point, "/media/my disk\ttab\\x");
  EXPECT_EQ(entries[1].options, "ro,nosuid");
  EXPECT_EQ(entries[1].fs_type, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/sdb1");

  EXPECT_EQ(entries[2].root, "/@home");
  EXPECT_EQ(entries[2].fs_type, "btrfs");
  EXPECT_EQ(entries[3].fs_type, "tmpfs");
}

TEST(MountInfoTest, SkipsMalformedLines) {
  // Each rejected line fails differently: it is blank, a single word, has no separator, lacks
  // super options, has no colon in its device, or has an empty minor.
  const std::vector<MountEntry> entries = ParseMountInfo(
      "\n"
      "garbage\n"
      "1 2 8:1 / /no-separator rw ext4 /dev/sda1 rw\n"
      "1 2 8:1 / /short rw - ext4 /dev/sda1\n"
      "1 2 8x1 / /bad-device rw - ext4 /dev/sda1 rw\n"
      "1 2 8: / /no-minor rw - ext4 /dev/sda1 rw\n"
      "1 2 8:1 / /good rw - ext4 /dev/sda1 rw");  // no line end after the last line
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mount_point, "/good");
}

TEST(MountInfoTest, ReadOnlyOption) {
  EXPECT_TRUE(HasReadOnlyOption("ro"));
  EXPECT_TRUE(HasReadOnlyOption("nosuid,ro,relatime"));
  EXPECT_FALSE(HasReadOnlyOption("rw,relatime"));
  // "ro" counts only as a whole option, so remount-ro inside errors= does not.
  EXPECT_FALSE(HasReadOnlyOption("rw,errors=remount-ro,root=x"));
  EXPECT_FALSE(HasReadOnlyOption(""));
}

}  // namespace
}  // namespace platform::sysinfo
