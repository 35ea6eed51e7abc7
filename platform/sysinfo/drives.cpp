#include "platform/sysinfo/drives.h"

#include <sys/sysmacros.h>

#include <iterator>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "platform/fs/settings.h"
#include "platform/sysinfo/mountinfo.h"
#include "platform/sysinfo/text_file.h"

namespace platform::sysinfo {
namespace {

namespace fs = std::filesystem;

// The path without "." and ".." components and without a separator at its end.
fs::path Clean(const fs::path& path) {
  fs::path clean = path.lexically_normal();
  if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean;
}

// Whether `path` is `base` or lies beneath it, compared by components (both clean).
bool IsWithin(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

size_t Depth(const fs::path& path) { return static_cast<size_t>(std::distance(path.begin(), path.end())); }

// "major:minor" as sysfs writes a device number.
std::optional<uint64_t> ParseDeviceNumber(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  const char* const colon_at = text.data() + colon;
  const char* const end = text.data() + text.size();
  const auto first = std::from_chars(text.data(), colon_at, major_number);
  const auto second = std::from_chars(colon_at + 1, end, minor_number);
  if (first.ec != std::errc() || first.ptr != colon_at || second.ec != std::errc() || second.ptr != end) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(makedev(major_number, minor_number));
}

std::string DeviceName(uint64_t number) {
  const dev_t device = static_cast<dev_t>(number);
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The sysfs folder of the block device a mount entry stands on: found by its device number,
// else (btrfs gives its volumes anonymous numbers) by the name of its /dev source.
std::optional<fs::path> BlockDeviceFolder(const Machine& machine, const MountEntry& entry) {
  std::vector<fs::path> candidates = {machine.sys / "dev" / "block" /
                                      (std::to_string(entry.major) + ":" + std::to_string(entry.minor))};
  if (entry.source.rfind("/dev/", 0) == 0) {
    const fs::path name = fs::path(entry.source).filename();
    if (!name.empty() && name != "." && name != "..") candidates.push_back(machine.sys / "class" / "block" / name);
  }
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    const fs::path folder = fs::canonical(candidate, ec);
    if (!ec && fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

// A volume's facts from its mount entry (none: not known) and its block device.
Volume MakeVolume(const fs::path& sys_root, const MountEntry* entry, const std::optional<fs::path>& device) {
  Volume volume;
  if (entry == nullptr) return volume;
  volume.file_system = entry->fs_type;
  volume.read_only = HasReadOnlyOption(entry->options) || HasReadOnlyOption(entry->super_options);
  if (!device) return volume;

  std::error_code ec;
  const fs::path disk = fs::exists(*device / "partition", ec) ? device->parent_path() : *device;
  volume.removable = ReadValueFile(disk / "removable") == "1";
  volume.usb = ("/" + device->lexically_relative(sys_root).string()).find("/usb") != std::string::npos;
  if (const std::optional<std::string> number = ReadValueFile(disk / "dev")) volume.disk = ParseDeviceNumber(*number);
  return volume;
}

// The visible mount whose mount point is the longest prefix of `path` (clean), or nullptr.
const MountEntry* HolderOf(const std::map<fs::path, MountEntry>& visible, const fs::path& path) {
  const MountEntry* holder = nullptr;
  for (const auto& [mount_point, entry] : visible) {
    if (IsWithin(path, mount_point) && (holder == nullptr || Depth(mount_point) > Depth(holder->mount_point))) {
      holder = &entry;
    }
  }
  return holder;
}

// The letter table with what it was made from.
struct LetterTable {
  std::map<fs::path, MountEntry> visible;  // the visible mount at each mount point
  fs::path c_mount_point;                  // of the mount that holds the root; empty when none does
  std::vector<Volume> volumes;             // in letter order
  std::map<fs::path, wchar_t> devices;     // the block device folders that have a letter
};

LetterTable ReadLetterTable(const Machine& machine, const fs::path& root_path) {
  LetterTable table;
  const fs::path root = Clean(root_path);
  std::error_code ec;
  fs::path sys_root = fs::canonical(machine.sys, ec);
  if (ec) sys_root = machine.sys;

  // The visible mount at each mount point is the last one mounted there.
  if (const std::optional<std::string> text = ReadTextFile(machine.proc / "self" / "mountinfo")) {
    for (MountEntry& entry : ParseMountInfo(*text)) {
      entry.mount_point = Clean(entry.mount_point);
      table.visible[entry.mount_point] = std::move(entry);
    }
  }

  const MountEntry* holder = HolderOf(table.visible, root);
  std::optional<fs::path> holder_device;
  if (holder != nullptr) {
    table.c_mount_point = holder->mount_point;
    holder_device = BlockDeviceFolder(machine, *holder);
  }
  if (holder_device) table.devices.emplace(*holder_device, L'C');
  Volume c = MakeVolume(sys_root, holder, holder_device);
  c.letter = L'C';
  c.root = root;
  table.volumes.push_back(c);

  wchar_t next = L'D';
  for (const auto& [mount_point, entry] : table.visible) {  // mount-point order, by path components
    if (next > L'Z') break;
    if (mount_point == root || !IsWithin(mount_point, root)) continue;
    const std::optional<fs::path> device = BlockDeviceFolder(machine, entry);
    if (!device || !table.devices.emplace(*device, next).second) continue;
    Volume volume = MakeVolume(sys_root, &entry, device);
    volume.letter = next++;
    volume.root = mount_point;
    table.volumes.push_back(volume);
  }
  return table;
}

}  // namespace

std::vector<Volume> ReadVolumes(const Machine& machine, const fs::path& root) {
  return ReadLetterTable(machine, root).volumes;
}

std::optional<PathMount> FindPathMount(const Machine& machine, const fs::path& root, const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  const LetterTable table = ReadLetterTable(machine, root);
  const MountEntry* holder = HolderOf(table.visible, Clean(resolved));
  if (holder == nullptr) return std::nullopt;

  PathMount found{holder->mount_point, std::nullopt};
  if (holder->mount_point == table.c_mount_point) {
    found.letter = L'C';
  } else if (const std::optional<fs::path> device = BlockDeviceFolder(machine, *holder)) {
    // A further mount of a lettered device (a bind mount, another btrfs volume) lies on that drive.
    if (auto lettered = table.devices.find(*device); lettered != table.devices.end()) found.letter = lettered->second;
  }
  return found;
}

std::optional<DiskFacts> ReadDisk(const Machine& machine, uint64_t disk) {
  std::error_code ec;
  const fs::path folder = machine.sys / "dev" / "block" / DeviceName(disk);
  if (!fs::is_directory(folder, ec)) return std::nullopt;

  DiskFacts facts;
  if (const std::optional<std::string> text = ReadValueFile(folder / "queue" / "discard_max_bytes")) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc() && end == text->data() + text->size()) facts.discard_max_bytes = value;
  }
  const std::optional<std::string> rotational = ReadValueFile(folder / "queue" / "rotational");
  if (rotational == "0" || rotational == "1") facts.rotational = rotational == "1";
  return facts;
}

std::vector<Volume> Volumes() { return ReadVolumes(*CurrentMachine(), platform::fs::CurrentSettings().root); }

std::optional<Volume> FindVolume(wchar_t letter) {
  for (Volume& volume : Volumes()) {
    if (volume.letter == letter) return volume;
  }
  return std::nullopt;
}

fs::path DriveRoot(wchar_t letter) {
  if (std::optional<Volume> volume = FindVolume(letter)) return volume->root;
  return Clean(platform::fs::CurrentSettings().root);
}

std::optional<PathMount> PathMountOf(const fs::path& path) {
  return FindPathMount(*CurrentMachine(), platform::fs::CurrentSettings().root, path);
}

std::optional<wchar_t> LetterOfPath(const fs::path& path) {
  const fs::path target = Clean(path);
  const Volume* best = nullptr;
  const std::vector<Volume> volumes = Volumes();
  for (const Volume& volume : volumes) {
    if (IsWithin(target, volume.root) && (best == nullptr || Depth(volume.root) > Depth(best->root))) best = &volume;
  }
  if (best == nullptr) return std::nullopt;
  return best->letter;
}

}  // namespace platform::sysinfo
