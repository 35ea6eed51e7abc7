#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace utils {

// Converts `text` from the code set `from` into `to` through iconv. At input iconv cannot
// convert (invalid, cut off, or lacking in `to`), `on_invalid` gets the unconverted rest, appends
// its replacement to `out` and returns how many bytes of the rest to skip (at least 1, at most
// the rest's size). Empty when iconv knows no such conversion.
std::string ConvertCodeset(
    std::string_view text, const char* from, const char* to,
    const std::function<size_t(std::string_view rest, std::string& out)>& on_invalid);

}  // namespace utils
