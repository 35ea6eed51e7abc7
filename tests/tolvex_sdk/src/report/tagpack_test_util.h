#pragma once

#include <string>
#include <string_view>

// Byte strings written as spaced hexadecimal ("0A 00 01 0B") in the tables of the tests.
namespace tagpack_test {

std::string FromHex(std::string_view spaced_hex);  // throws std::invalid_argument on a bad digit
std::string ToHex(std::string_view bytes);          // upper-case pairs separated by one space

}  // namespace tagpack_test
