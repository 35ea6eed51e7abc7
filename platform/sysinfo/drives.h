#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/machine.h"

// The drive letters of this system. Windows gives each volume a letter; here the letters go to
// the mounted file systems of /proc/self/mountinfo (where several are mounted at one point, the
// last one, which hides the others):
// - C is the file system that holds ZERIVIVO_ROOT (the mount whose mount point is the longest
//   prefix of it), and "C:\" stands for ZERIVIVO_ROOT itself;
// - D, E, ... up to Z go to the other mounted block devices whose mount points lie beneath
//   ZERIVIVO_ROOT, in the order of their mount points (compared by path components), one letter
//   per device: its first mount point in that order (bind mounts and further btrfs volumes of a
//   device get none). With ZERIVIVO_ROOT "/" these are all mounted block devices; a root
//   elsewhere normally has none beneath it, and then only C exists.
namespace platform::sysinfo {

struct Volume {
  wchar_t letter = 0;
  std::filesystem::path root;  // what "X:\" stands for
  std::string file_system;     // as the mount table names it ("ext4"); empty when not known
  bool read_only = false;      // mounted read-only
  bool removable = false;      // its disk's "removable" flag is set: not a fixed drive
  bool usb = false;            // its device sits on a USB bus
  // The physical drive: the device number of the whole disk; empty when the file system is not
  // on a block device (C on overlay or tmpfs).
  std::optional<uint64_t> disk;
};

// What the block layer tells of a whole disk.
struct DiskFacts {
  std::optional<uint64_t> discard_max_bytes;  // queue/discard_max_bytes: > 0 when it takes TRIM
  std::optional<bool> rotational;             // queue/rotational: true for spinning media
};

// The mount that really holds a folder, and the letter of its file system.
struct PathMount {
  std::filesystem::path mount_point;
  // C for the mount that holds the root; the device's letter for a mount of a lettered block
  // device (also a further mount of it, such as a bind mount); none for every other mount: a
  // tmpfs, a network file system, a device beneath no letter.
  std::optional<wchar_t> letter;
};

// The letter table of `machine` for the root folder `root`, in letter order; C is always there.
std::vector<Volume> ReadVolumes(const Machine& machine, const std::filesystem::path& root);

// The facts of the disk with that device number; empty when the machine has no such disk.
std::optional<DiskFacts> ReadDisk(const Machine& machine, uint64_t disk);

// The letter table of the current machine under ZERIVIVO_ROOT, read afresh at every call.
std::vector<Volume> Volumes();

// The volume with that letter (upper case) in Volumes(); empty when there is none.
std::optional<Volume> FindVolume(wchar_t letter);

// The folder that "X:\" stands for; ZERIVIVO_ROOT (C's) for a letter no volume has.
std::filesystem::path DriveRoot(wchar_t letter);

// The mount of `machine` that holds `path` once its links are resolved (the visible mount whose
// mount point is the longest prefix of the resolved path, compared by components), with the
// letter its file system has under the root folder `root`; empty when `path` is relative or
// cannot be resolved, or no mount holds it.
std::optional<PathMount> FindPathMount(const Machine& machine, const std::filesystem::path& root,
                                       const std::filesystem::path& path);
// The same on the current machine under ZERIVIVO_ROOT.
std::optional<PathMount> PathMountOf(const std::filesystem::path& path);

// The letter of the volume that holds `path` (the volume whose root is its longest prefix,
// compared by path components); empty for a path outside every volume.
std::optional<wchar_t> LetterOfPath(const std::filesystem::path& path);

}  // namespace platform::sysinfo
