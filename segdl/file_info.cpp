/*
 * Folds the header lines of an answer, one at a time, into a FileInfo.
 */
#include "segdl/file_info.h"

#include <cstdlib>

#include "segdl/text.h"

namespace segdl {

void ReadHeaderLine(FileInfo& info, std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line resets every field to its default but keeps redirect_url.
    info = FileInfo{.redirect_url = info.redirect_url};
    return;
  }
  if (line.size() < 2) return;
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return;
  const std::string name = ToLower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 2);
  // Drops the two-byte line end, so "Content-Length: 42\r\n" yields the value "42".
  if (value.size() >= 2) value.remove_suffix(2);

  if (name == "content-length") {
    const std::string digits(value);
    char* end = nullptr;
    const long long length = std::strtoll(digits.c_str(), &end, 10);
    // Text with no digits leaves end at the start, and a negative number is ignored. In both cases
    // the earlier length stays.
    if (end != digits.c_str() && length >= 0) info.content_length = length;
  } else if (name == "content-md5") {
    info.content_md5 = std::string(value);
  } else if (name == "accept-ranges") {
    if (IEquals(value, "none")) info.accept_ranges = false;
  }
}

}  // namespace segdl
