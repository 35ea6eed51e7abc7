/*
 * Validates target paths and splits off their folder part, using only '/' as a separator.
 */
#include "segdl/paths.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace segdl {

bool GetFullTargetPath(const std::string& path, std::string& full_path) {
  // A NUL would end the path early at the system call, so it is refused first.
  if (path.find('\0') != std::string::npos) return false;
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  // A path ending in "/", such as "dir/", has an empty name and is refused.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return false;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return false;
  // lexically_normal folds "/a/./b/../c" to "/a/c" without touching the disk.
  full_path = absolute.lexically_normal().string();
  return true;
}

std::string GetDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace segdl
