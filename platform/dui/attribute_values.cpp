/*
 * Turns layout attribute text into numbers, flags, sizes, points, paddings and colours, and every
 * parser returns nullopt unless the whole text matches its form. The comma-separated forms go
 * through ParseInts, which hands each piece to ParseInt, so each part must be a plain non-negative
 * decimal with no spaces, and the number of parts must match exactly.
 */
#include "platform/dui/attribute_values.h"

#include <charconv>
#include <vector>

namespace dui {
namespace {

// Splits at each comma. An empty piece, as in "1,,2" or "1,", fails in ParseInt. Example:
// "664,480" with count 2 gives {664, 480}, while "1,2,3" with count 2 parses all three values and
// then fails the count check.
std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  std::vector<int> values;
  while (true) {
    size_t comma = text.find(',');
    std::optional<int> value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a leading minus, so value < 0 refuses "-3". An end short of the text refuses
  // "12px", and an out-of-range result fails through the error check.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<Size> ParseSize(std::string_view text) {
  auto values = ParseInts(text, 2);
  if (!values) return std::nullopt;
  return Size{(*values)[0], (*values)[1]};
}

std::optional<Point> ParsePoint(std::string_view text) {
  auto values = ParseInts(text, 2);
  if (!values) return std::nullopt;
  return Point{(*values)[0], (*values)[1]};
}

std::optional<Padding> ParsePadding(std::string_view text) {
  auto values = ParseInts(text, 4);
  if (!values) return std::nullopt;
  return Padding{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<Argb> ParseColour(std::string_view text) {
  if (text.starts_with("#")) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  // Exactly eight hexadecimal digits, alpha first: "#ff0080ff" becomes 0xff0080ff, and a six-digit
  // "#0080ff" is refused.
  if (text.size() != 8) return std::nullopt;
  Argb value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace dui
