#include "segdl/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "segdl/paths.h"

namespace segdl {

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error;
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  // Opened with open(2) so that a link planted at the name (the target's folder may be one that
  // others can write) is refused rather than followed.
  const bool update = mode.find('+') != std::string::npos;
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode[0]) {
    case 'r':
      flags |= update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return nullptr;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, mode.c_str());
  if (stream == nullptr) ::close(fd);
  return stream;
}

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) return false;
  const std::string directory = GetDirectory(path);
  if (!directory.empty() && !CreateDirectories(directory)) return false;
  // A link planted at the name is refused, not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  const bool closed = ::close(fd) == 0;
  return sized && closed;
}

}  // namespace segdl
