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
  return std::fopen(path.c_str(), (mode + "e").c_str());
}

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) return false;
  const std::string directory = GetDirectory(path);
  if (!directory.empty() && !CreateDirectories(directory)) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  const bool closed = ::close(fd) == 0;
  return sized && closed;
}

}  // namespace segdl
