#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace segdl {

// What the file-information probe learnt from the answer.
struct FileInfo {
  // Cleared when the answer says "Accept-Ranges: none".
  bool accept_ranges = true;
  // -1 until an answer gives a Content-Length.
  int64_t content_length = -1;
  std::string content_md5{};
  std::string redirect_url{};
};

// Takes one header line as libcurl delivers it (with its line end). Each status line starts a new
// answer and forgets what an earlier answer of a redirect chain said, so that only the final
// answer's headers count. Reads "Content-Length" (a non-negative base-10 number),
// "Content-MD5" and "Accept-Ranges"; names are compared without regard to case.
void ReadHeaderLine(FileInfo& info, std::string_view line);

}  // namespace segdl
