#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Parameter values travel as UTF-8. These helpers tell well-formed text from the rest and turn
// the rest (text of the locale's character set, or damaged bytes) into UTF-8.
namespace Tolvex {

// Whether `text` is well-formed by the SDK's rule: ASCII; a lead byte 0xC0-0xDF (0xC0 and 0xC1
// included) with one continuation byte; 0xE0-0xEF with two (0xA0-0xBF after 0xE0, 0x80-0x9F
// after 0xED); 0xF0-0xF4 with three (0x90-0xBF after 0xF0, 0x80-0x8F after 0xF4).
bool IsWellFormedUtf8(std::string_view text);

// A string that only ever holds well-formed UTF-8, with the number of code points it holds.
class Utf8String {
 public:
  Utf8String() = default;
  // Throws std::invalid_argument ("Invalid UTF-8 string\n") when `text` is not well-formed.
  explicit Utf8String(std::string text);
  // Replaces the content by `text` up to its NUL; on failure the content stays as it was and
  // std::invalid_argument is thrown.
  Utf8String& operator=(const char* text);

  const std::string& str() const { return text_; }
  size_t length() const { return length_; }  // code points

 private:
  void Assign(std::string text);

  std::string text_;
  size_t length_ = 0;
};

// `text` in the character set `codeset` (an iconv name such as "GBK") as UTF-8. A byte that
// does not start a character of that set becomes U+FFFD. Empty when iconv does not know the set.
std::string CodesetToUtf8(std::string_view text, const char* codeset);

// A parameter value as it is reported: an empty or well-formed value unchanged; any other is
// taken as text of `codeset` and converted to UTF-8, cut at its first NUL; when that leaves no
// text, "Invalid UTF-8 String".
std::string NormalizeUtf8(const std::string& value, const char* codeset);

// The same with the locale's character set (nl_langinfo(CODESET)), which stands for the ANSI
// code page.
std::string NormalizeUtf8(const std::string& value);

}  // namespace Tolvex
