/*
 * Converts text between code sets with iconv, drains the output through a 512-byte buffer, and
 * lets the caller decide what replaces each stretch that cannot be converted.
 */
#include "utils/codeset.h"

#include <iconv.h>

#include <cerrno>

namespace utils {

std::string ConvertCodeset(
    std::string_view text, const char* from, const char* to,
    const std::function<size_t(std::string_view rest, std::string& out)>& on_invalid) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  // iconv needs a non-const input pointer, so the input is copied.
  std::string in(text);
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char buffer[512];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<size_t>(out_ptr - buffer));
    // E2BIG only means the buffer was full; its bytes are already appended, so the loop simply
    // goes on. Any other failure stops at the bad input, which on_invalid replaces and skips.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    const size_t skip = on_invalid(std::string_view(in_ptr, in_left), out);
    in_ptr += skip;
    in_left -= skip;
  }
  char* out_ptr = buffer;
  size_t out_left = sizeof(buffer);
  iconv(cd, nullptr, nullptr, &out_ptr, &out_left);  // shift back to the initial state
  out.append(buffer, static_cast<size_t>(out_ptr - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace utils
