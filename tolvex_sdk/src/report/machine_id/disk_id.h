#pragma once

#include <optional>
#include <string>

#include "platform/sysinfo/machine.h"

// The identity of the machine's first disk that tells one, from the block layer in sysfs.
namespace ZKMacID {

struct DiskId {
  std::string serial;
  std::string model;
  std::string revision;

  // Serial, model and revision without separators: the disk part of the machine id.
  std::string Text() const { return serial + model + revision; }
};

// The probes in this order, each over the first 16 physical disks (the block devices under
// <sys>/class/block that are neither partitions nor virtual, in device-number order), stopping
// at the first disk that gives a serial:
// 1. device attributes (NVMe): device/serial, device/model, device/firmware_rev;
// 2. the SCSI unit-serial-number page (SCSI and SATA): device/vpd_pg80, device/model, device/rev;
// 3. the block device's own serial (virtio): serial, device/model, device/rev.
// Values are taken without surrounding blanks; a missing model or revision is empty. Empty
// when no probe finds a serial.
std::optional<DiskId> ReadDiskId(const platform::sysinfo::Machine& machine);

}  // namespace ZKMacID
