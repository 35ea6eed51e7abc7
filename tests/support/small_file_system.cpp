/*
 * Mounts a size-limited tmpfs on a folder for the object's life and can fill it completely, so
 * tests can meet a full disk on demand. Mounting needs root, and a failed mount is kept as text
 * rather than thrown.
 */
#include "tests/support/small_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testsupport {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + size + ",mode=0755";
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH detaches the mount even while files on it are still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::Fill(const std::string& name) const {
  const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  bool full = false;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Any other write error also ends the loop, but reports false.
      full = errno == ENOSPC;
      break;
    }
  }
  ::close(fd);
  return full;
}

}  // namespace testsupport
