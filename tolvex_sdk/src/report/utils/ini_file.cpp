/*
 * Parses, edits and rewrites small INI texts. The constructor splits the text into sections of
 * lines and keeps unreadable lines word for word. Get and Set find sections and keys by
 * case-insensitive name, and Text writes everything back with CR LF endings. The file also holds
 * the case-folding compare and the number reader used for profile values.
 */
#include "tolvex_sdk/src/report/utils/ini_file.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace Tolvex {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

IniFile::IniFile(std::string_view text) {
  // An unnamed first section holds the lines above the first header, so they survive a rewrite.
  sections_.push_back({});
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // Example: "a=1\nb=2" yields "a=1" and then "b=2". A last line with no newline is still read.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view line = TrimBlanks(raw);
    // Blank lines are dropped, so Text does not write them back.
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      sections_.push_back({std::string(TrimBlanks(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    const size_t equals = line.find('=');
    // A line that starts with ';' is a comment even when it holds '='. It is kept whole, with no
    // value.
    if (equals == std::string_view::npos || line.front() == ';') {
      sections_.back().lines.push_back({std::string(line), std::nullopt});
      continue;
    }
    sections_.back().lines.push_back(
        {std::string(TrimBlanks(line.substr(0, equals))), std::string(TrimBlanks(line.substr(equals + 1)))});
  }
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  for (const Section& candidate : sections_) {
    if (!candidate.name || !EqualNoCase(*candidate.name, section)) continue;
    for (const Line& line : candidate.lines) {
      if (line.value && EqualNoCase(line.key, key)) return line.value;
    }
    // Only the first section with a matching name is searched; a later section with the same name
    // is not read.
    return std::nullopt;
  }
  return std::nullopt;
}

void IniFile::Set(std::string_view section, std::string_view key, const std::string& value) {
  Section* target = nullptr;
  for (Section& candidate : sections_) {
    if (candidate.name && EqualNoCase(*candidate.name, section)) {
      target = &candidate;
      break;
    }
  }
  // A missing section is added at the end, under the name as given.
  if (target == nullptr) target = &sections_.emplace_back(Section{std::string(section), {}});
  for (Line& line : target->lines) {
    if (line.value && EqualNoCase(line.key, key)) {
      line.value = value;
      return;
    }
  }
  target->lines.push_back({std::string(key), value});
}

std::string IniFile::Text() const {
  std::string text;
  for (const Section& section : sections_) {
    if (section.name) text += "[" + *section.name + "]\r\n";
    for (const Line& line : section.lines) {
      text += line.key;
      // A kept line has no value and is written as its text alone.
      if (line.value) text += "=" + *line.value;
      text += "\r\n";
    }
  }
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

int64_t LeadingInteger(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  // from_chars does not accept a leading '+', so it is stripped here; from_chars reads a '-'
  // itself.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Example: "99999999999999999999" gives INT64_MAX and "-99999999999999999999" gives INT64_MIN.
  // This error comes only after digits were matched, so text is not empty here.
  if (error == std::errc::result_out_of_range) {
    return text.front() == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  // Digits followed by other text still count: " 42abc" gives 42. With no digits the result is 0.
  return error == std::errc() ? number : 0;
}

}  // namespace Tolvex
