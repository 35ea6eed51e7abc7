#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/machine.h"

namespace testsupport {

// A whole disk in a generated sys tree.
struct FakeDisk {
  std::string name;  // "sda"
  unsigned major = 8;
  unsigned minor = 0;
  bool usb = false;        // its device folder lies beneath a USB controller
  bool removable = false;  // "removable" reads 1
  // queue/rotational and queue/discard_max_bytes; no file when empty.
  std::optional<std::string> rotational = "0";
  std::optional<std::string> discard_max_bytes = "2147450880";
};

// Generated /proc and /sys trees and a table of free space, in a fresh test folder: the
// stand-in for a machine's drives, power supplies and firmware facts.
class FakeMachine {
 public:
  explicit FakeMachine(const std::string& name);

  const std::filesystem::path& proc() const { return proc_; }
  const std::filesystem::path& sys() const { return sys_; }

  // The disk's device folder, its "dev" file and the class/block and dev/block links to it.
  void AddDisk(const FakeDisk& disk);
  // A partition folder inside the disk's folder, with its links.
  void AddPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor);
  // A line of proc/self/mountinfo (the mount point is escaped the way the kernel does it).
  void AddMount(const std::filesystem::path& mount_point, const std::string& device, const std::string& fs_type,
                const std::string& source, const std::string& options = "rw,relatime");
  // What free_bytes answers for a volume root; roots not listed give nothing.
  void SetFreeBytes(const std::filesystem::path& root, uint64_t bytes);

  // Writes a file (and its folders) beneath the proc or sys tree.
  void WriteProc(const std::filesystem::path& relative, const std::string& text) const;
  void WriteSys(const std::filesystem::path& relative, const std::string& text) const;

  // The machine to install; it sees later changes to the trees and the free-space table.
  std::shared_ptr<const platform::sysinfo::Machine> machine() const;

 private:
  std::filesystem::path proc_;
  std::filesystem::path sys_;
  std::map<std::string, std::filesystem::path> disk_folders_;  // by disk name, relative to sys
  std::string mountinfo_;
  int next_mount_id_ = 20;
  std::shared_ptr<std::map<std::filesystem::path, uint64_t>> free_bytes_ =
      std::make_shared<std::map<std::filesystem::path, uint64_t>>();
};

// Makes `machine` the current machine for its lifetime.
class ScopedMachine {
 public:
  explicit ScopedMachine(const FakeMachine& machine);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
};

// A fake machine of its own, the current machine for the holder's lifetime.
class CurrentFakeMachine {
 public:
  explicit CurrentFakeMachine(const std::string& name) : machine_(name), scoped_(machine_) {}
  FakeMachine& machine() { return machine_; }

 private:
  FakeMachine machine_;
  ScopedMachine scoped_;
};

}  // namespace testsupport
