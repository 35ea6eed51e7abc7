#include "platform/fs/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/settings.h"

using std::filesystem::path;

namespace platform::fs {
namespace {

std::optional<uid_t> UidFromVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  unsigned long uid = std::strtoul(value, &end, 10);
  if (*end != '\0' || uid == 0) return std::nullopt;
  return static_cast<uid_t>(uid);
}

const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// The part of an absolute path below the desktop user's home, when it lies there.
std::optional<path> BelowHome(const path& target) {
  const path home = UnderRoot(GetDesktopUser().home).lexically_normal();
  const path rel = target.lexically_normal().lexically_relative(home);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

// Gives what `path` names to the desktop user through a descriptor, so that nothing swapped in
// at the name after the check is given instead: a folder, or a regular file with no other name
// (a hard link planted in a folder the user can write shares its file's name count). An O_PATH
// descriptor: opening it never blocks (a FIFO), O_NOFOLLOW gives the link itself, which the
// check refuses, and closing it leaves alone the record locks that this process's SQLite
// connections hold on a database file (closing any other descriptor of the file drops them).
bool GiveByDescriptor(const path& path, bool folder_allowed) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool checked = ::fstat(fd, &st) == 0 &&
                       ((S_ISREG(st.st_mode) && st.st_nlink == 1) || (folder_allowed && S_ISDIR(st.st_mode)));
  const bool given = checked && GiveToDesktopUser(fd);
  ::close(fd);
  return given;
}

}  // namespace

DesktopUser GetDesktopUser() {
  DesktopUser user;
  user.uid = getuid();
  user.gid = getgid();
  if (user.uid == 0) {
    std::optional<uid_t> other = UidFromVariable("SUDO_UID");
    if (!other) other = UidFromVariable("PKEXEC_UID");
    if (other) {
      user.uid = *other;
      user.is_current = false;
    }
  }

  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found);
  if (found != nullptr) user.gid = found->pw_gid;

  const char* home_variable = NonEmptyVariable("HOME");
  if (user.is_current && home_variable != nullptr) {
    user.home = home_variable;
  } else if (found != nullptr && found->pw_dir != nullptr) {
    user.home = found->pw_dir;
  } else {
    user.home = "/";
  }
  return user;
}

path UnderRoot(const path& path) {
  return CurrentSettings().root / path.relative_path();
}

path ProgramFilesDir() { return UnderRoot("/opt"); }

path AppDataDir() {
  const DesktopUser user = GetDesktopUser();
  if (user.is_current) {
    if (const char* xdg = NonEmptyVariable("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
      return UnderRoot(xdg);
    }
  }
  return UnderRoot(user.home / ".local" / "share");
}

path DesktopDir() {
  const DesktopUser user = GetDesktopUser();
  const path home = UnderRoot(user.home);
  // user-dirs.dirs holds shell-style lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  std::ifstream dirs(home / ".config" / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) return home / path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return UnderRoot(value);
  }
  return home / "Desktop";
}

path StartMenuDir(bool all_users) {
  if (all_users) return UnderRoot("/usr/local/share/applications");
  return UnderRoot(GetDesktopUser().home / ".local" / "share" / "applications");
}

path MachineRegistryFile() { return UnderRoot("/var/lib/zerivivo/registry/HKLM.db"); }

path UserRegistryFile() {
  return UnderRoot(GetDesktopUser().home / ".local" / "share" / "zerivivo" / "registry" / "HKCU.db");
}

path PrivateTempDirPath() {
  const char* tmpdir = NonEmptyVariable("TMPDIR");
  const path base = UnderRoot(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp");
  return base / ("zerivivo-" + std::to_string(geteuid()));
}

std::optional<path> PrivateTempDir() {
  const uid_t uid = geteuid();
  const path dir = PrivateTempDirPath();

  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;

  // Whatever is there now must be our own real folder: a link or another user's folder
  // planted under the shared temporary folder is never used.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

bool GiveToDesktopUser(int fd) {
  const DesktopUser user = GetDesktopUser();
  if (user.is_current) return true;
  // AT_EMPTY_PATH: the descriptor itself, also an O_PATH one.
  return ::fchownat(fd, "", user.uid, user.gid, AT_EMPTY_PATH) == 0;
}

bool GiveToDesktopUser(const path& path) {
  if (GetDesktopUser().is_current) return true;
  return GiveByDescriptor(path, /*folder_allowed=*/true);
}

bool GiveSoleFileToDesktopUser(const path& path) {
  if (GetDesktopUser().is_current) return true;
  return GiveByDescriptor(path, /*folder_allowed=*/false);
}

bool CreateUserDirectories(const path& dir) {
  std::vector<path> created;
  for (path p = dir; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
    created.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) return false;
  bool ok = true;
  for (const path& p : created) {
    if (BelowHome(p)) ok = GiveToDesktopUser(p) && ok;
  }
  return ok;
}

}  // namespace platform::fs
