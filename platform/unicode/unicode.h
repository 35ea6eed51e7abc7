#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8, code points and UTF-16. Narrow texts are UTF-8; wide texts
// (std::wstring) hold one Unicode code point per element, or UTF-16 code units where a library
// keeps those. Malformed input never fails: it is replaced by U+FFFD (one per maximal malformed
// subsequence of UTF-8). Shared by the platform layers and the utils text helpers.
namespace platform::unicode {

std::wstring Utf8ToWide(std::string_view text);
// A valid surrogate pair in a wide text counts as the one character it encodes; a lone surrogate
// or a value past U+10FFFF becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

}  // namespace platform::unicode
