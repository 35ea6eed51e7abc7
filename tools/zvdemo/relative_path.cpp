/*
 * Turns manifest text into a relative path, one "/"-separated name at a time. It refuses any
 * empty, ".", ".." name, or one holding "\" or NUL, so a leading, trailing or doubled slash also
 * fails.
 */
#include "tools/zvdemo/relative_path.h"

namespace zvdemo {

std::optional<std::filesystem::path> InsidePath(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::filesystem::path result;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string_view name = text.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("\\\0", 2)) != name.npos) {
      return std::nullopt;
    }
    result /= std::filesystem::path(name);
    start = end + 1;
  }
  return result;
}

}  // namespace zvdemo
