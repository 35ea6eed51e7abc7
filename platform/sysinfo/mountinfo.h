#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysinfo {

// One line of /proc/<pid>/mountinfo.
struct MountEntry {
  unsigned major = 0;  // device number of the mounted file system (0 for most virtual ones and
  unsigned minor = 0;  // for btrfs, whose volumes have anonymous numbers)
  std::string root;    // the folder of the file system that is mounted here
  std::filesystem::path mount_point;
  std::string options;  // per-mount options, such as "rw,relatime"
  std::string fs_type;
  std::string source;  // such as "/dev/sda2"
  std::string super_options;
};

// The entries in file order. The octal escapes the kernel writes for blanks, tabs, line ends
// and backslashes (\040, \011, \012, \134) are decoded; lines that do not have the layout
// "id parent major:minor root mount-point options [optional fields...] - type source super-options"
// are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Whether the comma-separated option list holds the option "ro".
bool HasReadOnlyOption(std::string_view options);

}  // namespace platform::sysinfo
