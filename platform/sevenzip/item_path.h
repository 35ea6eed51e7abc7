#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::sevenzip {

// An archive item's name made safe to join to the output folder: its parts, each a plain name
// (not empty, not "." or "..", without "/", "\" or NUL), or empty when the name is refused.
//
// "/" and "\" both separate parts (archives made on Windows use "\"); "." and empty parts are
// dropped. Refused: names with no part left, absolute names, names that start with a drive
// ("C:"), names with a ".." part and names with a NUL.
std::vector<std::string> SafeItemParts(std::string_view name);

}  // namespace platform::sevenzip
