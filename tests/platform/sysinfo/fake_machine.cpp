/*
 * Builds fake /proc and /sys trees in a fresh test folder and hands them to the sysinfo code as a
 * Machine. The constructor creates proc/self, sys and an empty mountinfo. AddDisk records each
 * disk's device folder so that AddPartition can nest partitions inside it, and both add relative
 * class/block and dev/block symlinks to that folder. AddMount appends a line to the accumulated
 * mountinfo text and rewrites the whole file. machine() shares the free-space map instead of
 * copying it, so later SetFreeBytes calls reach machines already handed out; ScopedMachine
 * installs one for testing and clears it on destruction.
 */
#include "tests/platform/sysinfo/fake_machine.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/sandbox.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders and truncates any old file. The stream is checked only after
// writing, so a failed open or a failed write both throw with the path in the message. Empty text
// leaves an empty file.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A relative link from <sys>/<from> to <sys>/<to>.
void LinkWithin(const fs::path& sys, const fs::path& from, const fs::path& to) {
  fs::create_directories((sys / from).parent_path());
  // The target is made relative to the link's own folder: from class/block/sda to
  // devices/.../block/sda it becomes ../../devices/.../block/sda. Adding the same link twice
  // fails, because the symlink already exists.
  fs::create_directory_symlink(to.lexically_relative(from.parent_path()), sys / from);
}

// Blanks, tabs, line ends and backslashes as \ooo, as the kernel writes them into mountinfo.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      // Three zero-padded octal digits: a blank becomes \040, a tab \011, a line end \012 and a
      // backslash \134. The unsigned cast keeps the format from seeing a negative char.
      out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

FakeMachine::FakeMachine(const std::string& name) {
  const fs::path dir = MakeTestDir(name);
  proc_ = dir / "proc";
  sys_ = dir / "sys";
  fs::create_directories(proc_ / "self");
  fs::create_directories(sys_);
  // Readers find a mountinfo file even before any AddMount call.
  WriteProc("self/mountinfo", "");
}

void FakeMachine::AddDisk(const FakeDisk& disk) {
  // The folder is relative to sys; only its parent chain differs between USB and other disks.
  const fs::path folder = disk.usb ? fs::path("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                                              "6:0:0:0/block") / disk.name
                                   : fs::path("devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block") /
                                         disk.name;
  // A second disk with the same name replaces the entry here.
  disk_folders_[disk.name] = folder;
  // For the default major 8 and minor 0 this writes "8:0\n".
  WriteSys(folder / "dev", fmt::format("{}:{}\n", disk.major, disk.minor));
  WriteSys(folder / "removable", disk.removable ? "1\n" : "0\n");
  if (disk.rotational) WriteSys(folder / "queue" / "rotational", *disk.rotational + "\n");
  if (disk.discard_max_bytes) WriteSys(folder / "queue" / "discard_max_bytes", *disk.discard_max_bytes + "\n");
  LinkWithin(sys_, fs::path("class/block") / disk.name, folder);
  LinkWithin(sys_, fs::path("dev/block") / fmt::format("{}:{}", disk.major, disk.minor), folder);
}

// AddDisk must already have been called for `disk`; otherwise at() throws out_of_range.
void FakeMachine::AddPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor) {
  const fs::path folder = disk_folders_.at(disk) / name;
  WriteSys(folder / "dev", fmt::format("{}:{}\n", major, minor));
  WriteSys(folder / "partition", "1\n");
  LinkWithin(sys_, fs::path("class/block") / name, folder);
  LinkWithin(sys_, fs::path("dev/block") / fmt::format("{}:{}", major, minor), folder);
}

void FakeMachine::AddMount(const fs::path& mount_point, const std::string& device, const std::string& fs_type,
                           const std::string& source, const std::string& options) {
  // Ids start at 20 and rise by one per mount. The same id also names the shared: peer group, and
  // the parent id is always 1.
  const int id = next_mount_id_++;
  // AddMount("/mnt/a b", "8:1", "ext4", "/dev/sda1") as the first mount gives "20 1 8:1 /
  // /mnt/a\040b rw,relatime shared:20 - ext4 /dev/sda1 rw,relatime". The options double as the
  // super options, and device and fs_type are not escaped.
  mountinfo_ += fmt::format("{} 1 {} / {} {} shared:{} - {} {} {}\n", id, device, Escape(mount_point.string()), options,
                            id, fs_type, Escape(source), options);
  WriteProc("self/mountinfo", mountinfo_);
}

// Writes through the shared map, so existing machines see the change; a repeated root replaces its
// value.
void FakeMachine::SetFreeBytes(const fs::path& root, uint64_t bytes) { (*free_bytes_)[root] = bytes; }

void FakeMachine::WriteProc(const fs::path& relative, const std::string& text) const {
  WriteFile(proc_ / relative, text);
}

void FakeMachine::WriteSys(const fs::path& relative, const std::string& text) const { WriteFile(sys_ / relative, text); }

std::shared_ptr<const platform::sysinfo::Machine> FakeMachine::machine() const {
  auto machine = std::make_shared<platform::sysinfo::Machine>();
  machine->proc = proc_;
  machine->sys = sys_;
  // Lookup uses exact path comparison, so a root must be given in the same form that callers query
  // with.
  machine->free_bytes = [table = free_bytes_](const fs::path& root) -> std::optional<uint64_t> {
    const auto found = table->find(root);
    if (found == table->end()) return std::nullopt;
    return found->second;
  };
  return machine;
}

ScopedMachine::ScopedMachine(const FakeMachine& machine) {
  platform::sysinfo::SetMachineForTesting(machine.machine());
}

// Always resets to nullptr rather than to an earlier machine, so nested ScopedMachines leave none
// installed once the inner one ends.
ScopedMachine::~ScopedMachine() { platform::sysinfo::SetMachineForTesting(nullptr); }

}  // namespace testsupport
