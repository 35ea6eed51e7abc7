#include "platform/named/stale_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/named/name_removal.h"
#include "platform/named/names.h"

namespace platform::named {

SweepCounts SweepStaleObjects() {
  SweepCounts counts;
  // A sweep that cannot read the folder removes nothing: stale objects then wait for the next.
  const std::filesystem::path shm_dir = detail::kShmDir;
  DIR* dir = opendir(shm_dir.c_str());
  if (dir == nullptr) return counts;
  const int dir_fd = dirfd(dir);
  const std::string& prefix = ObjectFilePrefix();
  const uid_t self = geteuid();
  while (counts.examined < kMaxFilesPerSweep) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    ++counts.examined;
    // Only regular files are opened: whatever else lies under the tag is nobody's object, and
    // opening a device or FIFO could act on it. Nor is another user's file, which this process
    // could not remove (root may remove any).
    struct stat st {};
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (self != 0 && st.st_uid != self)) {
      continue;
    }
    const int fd =
        openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    ++counts.opened;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        detail::RemoveNameIfUnheld(fd, shm_dir / entry->d_name, st.st_dev, st.st_ino)) {
      ++counts.removed;
    }
    close(fd);
  }
  closedir(dir);
  return counts;
}

}  // namespace platform::named
