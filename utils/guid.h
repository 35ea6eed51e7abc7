#pragma once

#include <string>

namespace utils {

// A new random GUID as 36 upper-case characters with hyphens, without braces; the all-zero
// GUID's text when no random numbers can be had.
std::string NewGuidString();

}  // namespace utils
