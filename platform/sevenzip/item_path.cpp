/*
 * Splits an archive item name into plain parts, or returns nothing when the name is empty,
 * absolute, starts with a drive, holds a NUL or has a ".." part.
 */
#include "platform/sevenzip/item_path.h"

namespace platform::sevenzip {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<std::string> SafeItemParts(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()) || name.find('\0') != std::string_view::npos) return {};
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return {};

  std::vector<std::string> parts;
  size_t begin = 0;
  // Using begin <= size also reads the piece after the last separator, even an empty one; e.g.
  // "a//b/" gives "a" and "b", with the empty pieces dropped.
  while (begin <= name.size()) {
    size_t end = begin;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(begin, end - begin);
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

}  // namespace platform::sevenzip
