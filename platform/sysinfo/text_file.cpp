/*
 * Reads proc and sys files whole with raw open and read, retrying reads interrupted by signals and
 * rejecting anything over a size limit. Trim lets single-value files come back without their line
 * end.
 */
#include "platform/sysinfo/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform::sysinfo {

std::optional<std::string> ReadTextFile(const std::filesystem::path& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Passing the limit drops the whole text rather than returning a cut-off part.
    if (text.size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  return text;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  // All-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  // For example "  42\n": first is 2, last is 3, giving "42".
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string> ReadValueFile(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadTextFile(path);
  if (!text) return std::nullopt;
  return std::string(Trim(*text));
}

}  // namespace platform::sysinfo
