#pragma once

#include <string>
#include <string_view>

namespace segdl {

// A copy of `text` with the ASCII capitals A to Z lowered; other bytes stay.
std::string ToLower(std::string_view text);

// True when both texts have the same length and are equal after ASCII lowering.
bool IEquals(std::string_view a, std::string_view b);

}  // namespace segdl
