#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace platform::fs {

// The user who started the installer: under root with SUDO_UID or PKEXEC_UID set, that user;
// otherwise the current user. Per-user locations are this user's.
struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;  // as the system knows it, not yet beneath the root
  bool is_current = true;      // the process runs as this user
};

DesktopUser GetDesktopUser();

// `path` (absolute) placed beneath ZERIVIVO_ROOT.
std::filesystem::path UnderRoot(const std::filesystem::path& path);

// Program Files: <root>/opt.
std::filesystem::path ProgramFilesDir();

// AppData: <home>/.local/share, or XDG_DATA_HOME when the desktop user is the current user.
std::filesystem::path AppDataDir();

// Desktop: XDG_DESKTOP_DIR of the user's user-dirs.dirs, else <home>/Desktop.
std::filesystem::path DesktopDir();

// Start menu: <home>/.local/share/applications, or /usr/local/share/applications for all users.
std::filesystem::path StartMenuDir(bool all_users);

// Registry hive files.
std::filesystem::path MachineRegistryFile();  // <root>/var/lib/zerivivo/registry/HKLM.db
std::filesystem::path UserRegistryFile();     // <home>/.local/share/zerivivo/registry/HKCU.db

// The process's private temporary folder, ${TMPDIR:-/tmp}/zerivivo-<uid> beneath the root:
// created with mode 0700 when missing, and used only when it is a real folder (not a link)
// owned by the process's user with no access for others. Empty when that cannot be had.
std::optional<std::filesystem::path> PrivateTempDir();
// Where that folder lies, whether or not it can be had (for messages).
std::filesystem::path PrivateTempDirPath();

// Creates `dir` and its missing parents. The folders created beneath the desktop user's home are
// given to that user when the installer runs as root on their behalf. False on failure.
bool CreateUserDirectories(const std::filesystem::path& dir);

// Gives a file or folder the installer created in a per-user location to the desktop user
// (only when running as root on another user's behalf; true at once otherwise). The path forms
// work through a descriptor (an O_PATH one opened O_NOFOLLOW, checked, then changed), so that a
// link the user swaps in at the name, in a folder the user can write, is never given instead.

// The open file or folder `fd` (also an O_PATH descriptor), one the installer has just created.
// False when the change fails.
bool GiveToDesktopUser(int fd);
// A folder, or a regular file with no other name. False when the path names anything else
// (a link, a file with more names) or the change fails.
bool GiveToDesktopUser(const std::filesystem::path& path);
// A regular file with no other name, such as a database file the installer made in a per-user
// location. False when the file is missing, of another kind or has more names, or the change
// fails.
bool GiveSoleFileToDesktopUser(const std::filesystem::path& path);

}  // namespace platform::fs
