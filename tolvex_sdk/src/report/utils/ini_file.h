#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tolvex {

// The text of a small INI file as the SDK keeps its counters and caches in: "[section]" lines
// and "key=value" lines beneath them. Section and key names are compared without ASCII case;
// blanks around names and values do not count. Other lines (comments, anything unreadable) are
// kept as they stand, so rewriting a file loses nothing of it.
class IniFile {
 public:
  explicit IniFile(std::string_view text = {});

  // The value of the first such key in the first such section.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces that value, or adds the key at the end of the section (the section at the end of
  // the file when it is missing).
  void Set(std::string_view section, std::string_view key, const std::string& value);

  // The whole file again; every line ends with CR LF.
  std::string Text() const;

 private:
  struct Line {
    std::string key;                   // a kept line's whole text when it has no value
    std::optional<std::string> value;  // empty for a kept line
  };
  struct Section {
    std::optional<std::string> name;  // empty for the lines above the first header
    std::vector<Line> lines;
  };

  std::vector<Section> sections_;
};

// Whether the texts are equal when ASCII letters are compared without case.
bool EqualNoCase(std::string_view a, std::string_view b);

// The leading decimal number of `text` as the profile functions read numbers: blanks, then an
// optional sign, then digits; 0 when there are no digits, the nearest limit when it does not fit.
int64_t LeadingInteger(std::string_view text);

}  // namespace Tolvex
