#include "platform/sevenzip/utf16.h"

#include "platform/unicode/unicode.h"

namespace platform::sevenzip {

std::string Utf16UnitsToUtf8(const wchar_t* units, size_t count) {
  // A wide text of UTF-16 units converts as one of code points: pairs are joined on the way.
  return unicode::WideToUtf8(std::wstring_view(units, count));
}

std::wstring Utf8ToUtf16Units(std::string_view utf8) {
  const std::u16string utf16 = unicode::WideToUtf16(unicode::Utf8ToWide(utf8.substr(0, utf8.find('\0'))));
  return std::wstring(utf16.begin(), utf16.end());
}

}  // namespace platform::sevenzip
