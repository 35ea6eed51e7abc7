/*
 * Converts between raw byte strings and the spaced upper-case hex used in the test tables. FromHex
 * drops spaces, rejects an odd digit count and parses each pair in base 16. ToHex prints two
 * digits per byte, separated by single spaces.
 */
#include "tests/tolvex_sdk/src/report/tagpack_test_util.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tagpack_test {

std::string FromHex(std::string_view spaced_hex) {
  std::string digits;
  for (const char c : spaced_hex) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{:02X}", static_cast<unsigned char>(c));
  }
  return text;
}

}  // namespace tagpack_test
