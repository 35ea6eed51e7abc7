/*
 * Turns mountinfo text into MountEntry records. Each line is split on whitespace, and the "-"
 * separator is searched for after the six fixed fields. The major:minor device number is parsed,
 * and the path-like fields are decoded from the kernel's three-digit octal escapes.
 * HasReadOnlyOption separately checks a comma-separated option list for an exact "ro" item.
 */
#include "platform/sysinfo/mountinfo.h"

#include <charconv>
#include <optional>
#include <sstream>

namespace platform::sysinfo {
namespace {

// `highest` lets the first escape digit be limited to 0..3, so the value stays within one byte
// (\377 is 255).
bool IsOctalDigit(char c, char highest = '7') { return c >= '0' && c <= highest; }

std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // i + 3 < size requires all three digits to be present; a backslash without them is copied as
    // it is, so "a\04" stays unchanged.
    const bool escape = field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1], '3') &&
                        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3]);
    if (!escape) {
      out.push_back(field[i]);
      continue;
    }
    // For example "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
    i += 3;
  }
  return out;
}

std::optional<unsigned> Number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text such as "8x", and empty text is rejected as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<MountEntry> ParseLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);

  // Six fixed fields, optional fields up to the separator, then three more.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The separator must be followed by type, source and super options. A line without "-" leaves
  // separator at fields.size() and fails here, as does a line with fewer than ten fields.
  if (fields.size() < separator + 4) return std::nullopt;
  const std::string& device = fields[2];
  const size_t colon = device.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<unsigned> major = Number(std::string_view(device).substr(0, colon));
  const std::optional<unsigned> minor = Number(std::string_view(device).substr(colon + 1));
  if (!major || !minor) return std::nullopt;

  MountEntry entry;
  entry.major = *major;
  entry.minor = *minor;
  entry.root = Unescape(fields[3]);
  entry.mount_point = Unescape(fields[4]);
  entry.options = fields[5];
  entry.fs_type = Unescape(fields[separator + 1]);
  entry.source = Unescape(fields[separator + 2]);
  entry.super_options = fields[separator + 3];
  return entry;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<MountEntry> entry = ParseLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool HasReadOnlyOption(std::string_view options) {
  size_t start = 0;
  // The <= also visits the empty item after a trailing comma; empty options run once and return
  // false.
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string_view::npos) end = options.size();
    // An item must equal "ro" exactly, so "errors=remount-ro" does not match.
    if (options.substr(start, end - start) == "ro") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace platform::sysinfo
