/*
 * Computes the upper-case hexadecimal MD5 of the appended configuration block, for comparison with
 * the digest field in the trailer.
 */
#include "src/global_config/install_trailer.h"

#include <algorithm>
#include <limits>

#include "utils/md5.h"
#include "utils/text.h"

namespace install_trailer {

std::string Md5Hex(std::string_view bytes) {
  utils::MD5Context context;
  utils::MD5Init(context);
  while (!bytes.empty()) {
    // MD5Update takes a 32-bit length, so inputs longer than 4294967295 bytes are fed in pieces of
    // at most that size.
    const size_t piece = std::min<size_t>(bytes.size(), std::numeric_limits<uint32_t>::max());
    utils::MD5Update(context, bytes.data(), static_cast<uint32_t>(piece));
    bytes.remove_prefix(piece);
  }
  uint8_t digest[16];
  if (!utils::MD5Final(digest, context)) return {};
  return utils::BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

}  // namespace install_trailer
