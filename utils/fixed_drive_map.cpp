/*
 * Groups fixed volumes by the disk number the drive table gives them and remembers each letter's
 * root. Later it reads each disk's facts on demand to pick a solid-state volume with the most free
 * space.
 */
#include "utils/fixed_drive_map.h"

#include <algorithm>

#include "platform/fs/settings.h"
#include "platform/sysinfo/drives.h"
#include "utils/drive_probes.h"

namespace utils {
namespace {

bool IsSolidState(const platform::sysinfo::DiskFacts& disk) {
  // Unknown discard and unknown rotation give solid state; discard 0 gives not; rotational true
  // overrides everything else.
  bool solid_state = !disk.discard_max_bytes || *disk.discard_max_bytes > 0;
  if (disk.rotational && *disk.rotational) solid_state = false;
  return solid_state;
}

}  // namespace

FixedDriveMap::FixedDriveMap() : machine_(platform::sysinfo::CurrentMachine()) {
  const platform::fs::Settings& settings = platform::fs::CurrentSettings();
  for (const platform::sysinfo::Volume& volume : platform::sysinfo::ReadVolumes(*machine_, settings.root)) {
    if (volume.removable || !volume.disk) continue;
    auto drive = std::find_if(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.first == *volume.disk; });
    // A linear search keeps disks in the order the scan first met them.
    if (drive == drives_.end()) drive = drives_.insert(drives_.end(), Drive{*volume.disk, {}});
    drive->second.push_back(volume.letter);
    roots_[volume.letter] = volume.root;
  }
}

std::optional<SsdDriveChoice> FixedDriveMap::PickSsdDrive(bool require_local_ntfs) {
  std::optional<SsdDriveChoice> best;
  for (const auto& [number, letters] : drives_) {
    const std::optional<platform::sysinfo::DiskFacts> disk = platform::sysinfo::ReadDisk(*machine_, number);
    if (!disk || !IsSolidState(*disk)) continue;
    ssd_letters_.insert(ssd_letters_.end(), letters.begin(), letters.end());

    SsdDriveChoice roomiest;
    for (wchar_t letter : letters) {
      // Whole GiB, rounded down: 5.9 GiB gives 5, under 1 GiB gives 0; free space that cannot be
      // read counts as 0.
      const uint64_t gib = machine_->free_bytes(roots_[letter]).value_or(0) >> 30;
      if (gib > roomiest.free_gib) roomiest = {letter, gib};
    }
    // A letter still 0 means no letter had 1 GiB; a disk must beat the best so far strictly.
    if (roomiest.letter == 0 || roomiest.free_gib <= (best ? best->free_gib : 0)) continue;
    if (require_local_ntfs && (IsUsbDrive(roomiest.letter) || !IsNtfsOrRefs(roomiest.letter))) continue;
    best = roomiest;
  }
  return best;
}

}  // namespace utils
