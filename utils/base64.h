#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 of RFC 4648 with the standard alphabet ("A-Z", "a-z", "0-9", "+", "/"), "=" filling the
// last group to four characters, no line breaks.
namespace utils {

std::string Base64Encode(std::string_view bytes);

// Empty when the text is not Base64 of the form Base64Encode writes: a length that is not a
// multiple of 4, a character outside the alphabet (any byte from 0x80 on included), or "="
// anywhere but as one or two final padding characters.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace utils
