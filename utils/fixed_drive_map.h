#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sysinfo/machine.h"

namespace utils {

struct SsdDriveChoice {
  wchar_t letter = 0;
  uint64_t free_gib = 0;  // whole GiB available to the caller (bytes >> 30)
};

// The fixed volumes grouped by physical drive, built once per use and then asked once.
class FixedDriveMap {
 public:
  using Drive = std::pair<uint64_t, std::vector<wchar_t>>;  // drive number, its letters A-Z

  // Scans the letters A to Z: every fixed (not removable) volume on a block device is listed
  // under its disk; disks keep the order in which the scan first met them.
  FixedDriveMap();

  // Of the solid-state disks, the one with the roomiest letter. A disk counts as solid-state
  // when it takes TRIM (discard_max_bytes > 0; a value that cannot be read counts as yes) and
  // is not rotational (a value that cannot be read changes nothing); a disk that has gone is
  // skipped. Every letter of each solid-state disk is appended to ssd_letters(). A disk's
  // roomiest letter is the first with the most whole GiB free (at least 1); it becomes the
  // choice when it has more GiB than the choice so far (ties keep the disk visited first) and,
  // with `require_local_ntfs`, is not on USB and is NTFS or ReFS (otherwise the disk gives
  // nothing, whatever its other letters). Empty when nothing was chosen.
  std::optional<SsdDriveChoice> PickSsdDrive(bool require_local_ntfs);

  const std::vector<Drive>& drives() const { return drives_; }
  const std::vector<wchar_t>& ssd_letters() const { return ssd_letters_; }

 private:
  std::shared_ptr<const platform::sysinfo::Machine> machine_;
  std::vector<Drive> drives_;
  std::map<wchar_t, std::filesystem::path> roots_;
  std::vector<wchar_t> ssd_letters_;
};

}  // namespace utils
