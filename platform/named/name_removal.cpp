#include "platform/named/name_removal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::named::detail {

bool RemoveNameIfUnheld(int fd, const std::filesystem::path& path, dev_t dev, ino_t ino) {
  // A failed attempt also drops a shared lock that `fd` held (flock converts by unlocking first).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return false;
  return unlink(path.c_str()) == 0;
}

}  // namespace platform::named::detail
