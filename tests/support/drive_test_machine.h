#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/settings.h"
#include "tests/platform/sysinfo/fake_machine.h"

namespace testsupport {

inline constexpr uint64_t kGiB = uint64_t{1} << 30;

struct DiskKind {
  bool ssd = true;  // TRIM and not rotational; otherwise a rotational disk without TRIM
  bool usb = false;
  bool removable = false;
};

// A generated machine, made current for the object's lifetime, whose volumes are real folders
// beneath the test's ZERIVIVO_ROOT: C holds the root, D, E, ... are mounted at <root>/mnt/d,
// <root>/mnt/e, ... in the order they are added (<root>/mnt is emptied first).
class DriveTestMachine {
 public:
  explicit DriveTestMachine(const std::string& name) : fake_(name), scoped_(fake_) {
    std::filesystem::remove_all(root() / "mnt");
  }

  // A disk of its own; returns its name.
  std::string AddDisk(DiskKind kind = {}) {
    const unsigned index = disks_++;
    const std::string name = "vd" + std::string(1, static_cast<char>('a' + index));
    fake_.AddDisk({.name = name,
                   .major = 240,
                   .minor = index * 16,
                   .usb = kind.usb,
                   .removable = kind.removable,
                   .rotational = kind.ssd ? "0" : "1",
                   .discard_max_bytes = kind.ssd ? "2147450880" : "0"});
    return name;
  }

  // C: a partition of `disk` mounted at "/", holding the root.
  void AddC(const std::string& disk, const std::string& fs_type, std::optional<uint64_t> free_bytes) {
    Mount("/", disk, fs_type, free_bytes, "rw,relatime", root());
  }

  // The next letter from D on: a partition of `disk` mounted beneath the root. Returns its
  // folder.
  std::filesystem::path AddVolume(const std::string& disk, const std::string& fs_type,
                                  std::optional<uint64_t> free_bytes, const std::string& options = "rw,relatime") {
    const std::filesystem::path folder = root() / "mnt" / std::string(1, next_letter_++);
    std::filesystem::create_directories(folder);
    Mount(folder, disk, fs_type, free_bytes, options, folder);
    return folder;
  }

  FakeMachine& fake() { return fake_; }

  static std::filesystem::path root() { return platform::fs::CurrentSettings().root; }

 private:
  void Mount(const std::filesystem::path& mount_point, const std::string& disk, const std::string& fs_type,
             std::optional<uint64_t> free_bytes, const std::string& options, const std::filesystem::path& volume_root) {
    const unsigned disk_index = static_cast<unsigned>(disk.back() - 'a');
    const unsigned partition = ++partitions_[disk_index];
    const std::string name = disk + std::to_string(partition);
    fake_.AddPartition(disk, name, 240, disk_index * 16 + partition);
    fake_.AddMount(mount_point, "240:" + std::to_string(disk_index * 16 + partition), fs_type, "/dev/" + name, options);
    if (free_bytes) fake_.SetFreeBytes(volume_root, *free_bytes);
  }

  FakeMachine fake_;
  ScopedMachine scoped_;
  unsigned disks_ = 0;
  unsigned partitions_[16] = {};
  char next_letter_ = 'd';
};

}  // namespace testsupport
