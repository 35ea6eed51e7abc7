#include "utils/resource_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/resources/resources.h"
#include "utils/text.h"

namespace utils {

uint32_t WriteResourceToFile(int id, const std::wstring& path, std::wstring_view type) {
  if (path.empty() || type.empty()) return EINVAL;

  const std::filesystem::path target = WideToUtf8(path);
  std::error_code ec;
  if (!std::filesystem::exists(target.parent_path(), ec)) {
    std::filesystem::create_directories(target.parent_path(), ec);
  }

  const platform::resources::Resource* resource = platform::resources::Find(id, WideToUtf8(type));
  if (resource == nullptr || resource->data.empty()) return ENOENT;

  // Whatever stands at the path is removed and a new file made in its place: truncating a library
  // that a process has mapped would crash that process, and a link planted there is replaced,
  // never followed.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return static_cast<uint32_t>(errno);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return static_cast<uint32_t>(errno);

  uint32_t result = 0;
  const unsigned char* data = resource->data.data();
  size_t left = resource->data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = n < 0 ? static_cast<uint32_t>(errno) : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && result == 0) result = static_cast<uint32_t>(errno);
  return result;
}

}  // namespace utils
