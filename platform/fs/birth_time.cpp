#include "platform/fs/birth_time.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform::fs {

std::optional<uint64_t> BirthTimeSeconds(const std::filesystem::path& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
  // A file system without birth times clears the bit rather than failing the call.
  if ((info.stx_mask & STATX_BTIME) == 0 || info.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(info.stx_btime.tv_sec);
}

}  // namespace platform::fs
