#include "platform/named/name_removal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform::named::detail {
namespace {

bool StillNames(const std::filesystem::path& path, dev_t dev, ino_t ino) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

bool RemoveNameIfUnheld(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino) {
  // A failed attempt also drops a shared lock that `fd` held (flock converts by unlocking first).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  return StillNames(path, dev, ino) && unlink(path.c_str()) == 0;
}

bool RemoveEmptiedName(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino,
                       std::chrono::steady_clock::time_point deadline) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 0;  // the whole file, whatever its size
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !StillNames(path, dev, ino) || unlink(path.c_str()) == 0;
}

}  // namespace platform::named::detail
