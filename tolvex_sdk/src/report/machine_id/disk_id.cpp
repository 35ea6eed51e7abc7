/*
 * Lists the machine's physical disks from sysfs and reads serial, model and revision for the first
 * one that yields a serial. PhysicalDisks keeps block devices that are neither partitions nor
 * virtual, sorted by device number and capped at kMaxDisks. ReadDiskId runs three probes in turn,
 * each over the whole list, so an earlier probe on a later disk wins over a later probe on the
 * first disk.
 */
#include "tolvex_sdk/src/report/machine_id/disk_id.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sysinfo/text_file.h"

namespace ZKMacID {
namespace {

namespace fs = std::filesystem;
using platform::sysinfo::Machine;

// Only the first 16 disks by device number are probed.
constexpr size_t kMaxDisks = 16;
// The unit serial number page: a 4-byte header whose bytes 2-3 give the length of the serial.
constexpr size_t kVpdHeader = 4;

// An unreadable or missing attribute becomes empty.
std::string Value(const fs::path& file) { return platform::sysinfo::ReadValueFile(file).value_or(""); }

// "major:minor" as one number that sorts like the device numbers.
std::optional<uint64_t> DeviceNumber(const fs::path& disk) {
  // The "dev" attribute holds text such as "8:0".
  const std::string text = Value(disk / "dev");
  const size_t colon = text.find(':');
  uint32_t major = 0;
  uint32_t minor = 0;
  if (colon == std::string::npos ||
      std::from_chars(text.data(), text.data() + colon, major).ec != std::errc() ||
      std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor).ec != std::errc()) {
    return std::nullopt;
  }
  // The major number goes in the high 32 bits, so sorting orders by major, then minor. For
  // example, "8:16" sorts after "8:0" and before "259:0".
  return (uint64_t{major} << 32) | minor;
}

bool IsVirtual(const Machine& machine, const fs::path& disk) {
  std::error_code ec;
  // A disk path that cannot be resolved counts as virtual. If the virtual device folder cannot be
  // resolved, no disk counts as virtual.
  const fs::path real = fs::canonical(disk, ec);
  const fs::path virtual_devices = fs::canonical(machine.sys / "devices" / "virtual", ec);
  if (real.empty()) return true;
  if (virtual_devices.empty()) return false;
  const fs::path relative = real.lexically_relative(virtual_devices);
  // A relative path that does not start with ".." means the device lies under devices/virtual, as
  // a loop device does.
  return !relative.empty() && *relative.begin() != "..";
}

std::vector<fs::path> PhysicalDisks(const Machine& machine) {
  std::vector<std::pair<uint64_t, fs::path>> disks;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(machine.sys / "class" / "block", ec)) {
    // Partitions carry a "partition" attribute and are skipped.
    if (fs::exists(entry.path() / "partition", ec)) continue;
    const std::optional<uint64_t> number = DeviceNumber(entry.path());
    // Devices whose "dev" attribute cannot be parsed are dropped.
    if (number && !IsVirtual(machine, entry.path())) disks.emplace_back(*number, entry.path());
  }
  std::sort(disks.begin(), disks.end());
  std::vector<fs::path> paths;
  for (size_t i = 0; i < disks.size() && i < kMaxDisks; ++i) paths.push_back(disks[i].second);
  return paths;
}

std::string SerialFromVpdPage(const fs::path& file) {
  const std::optional<std::string> page = platform::sysinfo::ReadTextFile(file);
  if (!page || page->size() < kVpdHeader) return {};
  // The serial length is big-endian in header bytes 2 and 3. substr clamps it if it runs past the
  // page.
  const size_t length = (static_cast<uint8_t>((*page)[2]) << 8) | static_cast<uint8_t>((*page)[3]);
  const std::string_view serial = std::string_view(*page).substr(kVpdHeader, length);
  // The serial is cut at its first NUL byte and trimmed.
  return std::string(platform::sysinfo::Trim(serial.substr(0, serial.find('\0'))));
}

DiskId ByDeviceAttributes(const fs::path& disk) {
  return {Value(disk / "device" / "serial"), Value(disk / "device" / "model"), Value(disk / "device" / "firmware_rev")};
}

DiskId ByVpdPage(const fs::path& disk) {
  return {SerialFromVpdPage(disk / "device" / "vpd_pg80"), Value(disk / "device" / "model"),
          Value(disk / "device" / "rev")};
}

DiskId ByBlockSerial(const fs::path& disk) {
  return {Value(disk / "serial"), Value(disk / "device" / "model"), Value(disk / "device" / "rev")};
}

}  // namespace

std::optional<DiskId> ReadDiskId(const Machine& machine) {
  const std::vector<fs::path> disks = PhysicalDisks(machine);
  for (const auto& probe : {&ByDeviceAttributes, &ByVpdPage, &ByBlockSerial}) {
    for (const fs::path& disk : disks) {
      DiskId id = probe(disk);
      // A disk without a serial is passed over even if it has a model. A found serial may still
      // come with an empty model or revision.
      if (!id.serial.empty()) return id;
    }
  }
  // Reached when there are no physical disks or no probe finds a serial.
  return std::nullopt;
}

}  // namespace ZKMacID
