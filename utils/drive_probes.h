#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Questions about the drives of platform/sysinfo/drives.h, asked by letter (an upper-case
// letter A to Z). Each reads the drive table afresh, never throws and never logs; a letter that
// no volume has gets the "no" answer.
namespace utils {

struct DriveFreeSpace {
  uint64_t free_bytes = 0;  // bytes available to the caller
  wchar_t letter = L'C';
};

// The volume's device sits on a USB bus.
bool IsUsbDrive(wchar_t letter);

// A file can be created and written in the volume's root: false for a volume mounted
// read-only or a root that is not a folder; otherwise a file with a fresh random name is
// created there (O_CREAT|O_EXCL|O_NOFOLLOW, so nothing that exists is opened or followed), the
// 114 probe bytes are written, and the file is removed again.
bool IsDriveWritable(wchar_t letter);

// The volume's file-system type as the mount table names it ("ext4", "vfat", ...); empty when
// not known.
std::optional<std::wstring> GetFileSystemName(wchar_t letter);

// Whether the volume has one of the file systems that stand for NTFS and ReFS here: ext4, xfs
// or btrfs (ASCII case ignored). False for anything but an upper-case letter A to Z.
bool IsNtfsOrRefs(wchar_t letter);

// Of the letters C to Z, the fixed (not removable) volume that is NTFS or ReFS, not on USB,
// writable and whose free space can be read, with the most bytes available to the caller; the
// later letter wins a tie. {0, 'C'} when none qualifies.
DriveFreeSpace FindLargestLocalDrive();

}  // namespace utils
