#pragma once

#include <string>
#include <string_view>

#include "platform/unicode/unicode.h"

// Text helpers. Narrow texts are UTF-8; wide texts (std::wstring) hold one Unicode code point
// per element. Malformed input never fails: it is replaced by U+FFFD.
namespace utils {

// The conversions of platform/unicode, under the names the program uses.
using platform::unicode::Utf8ToWide;
using platform::unicode::WideToUtf8;
// Into the locale's character set; characters it lacks become "?".
std::string WideToAnsi(std::wstring_view text);

// UTF-16 forms, for stores and libraries that keep UTF-16 code units. A valid surrogate pair in
// a wide text counts as the one character it encodes; a lone surrogate becomes U+FFFD.
using platform::unicode::Utf16ToWide;
using platform::unicode::WideToUtf16;

// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(std::string_view bytes);

// Replaces every occurrence of `pattern` from left to right; inserted text is not searched
// again. An empty pattern leaves the text unchanged.
std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& replacement);
std::string ReplaceAll(const std::string& text, const char* pattern, const char* replacement);
std::wstring ReplaceAll(std::wstring text, const std::wstring& pattern, const std::wstring& replacement);

// Substring test that folds only the ASCII letters A-Z.
bool ContainsNoCase(const std::wstring& haystack, const std::wstring& needle);
bool ContainsNoCase(const std::wstring& haystack, const wchar_t* needle);
bool ContainsNoCase(const std::string& haystack, const std::string& needle);

// Percent-encoding: letters, digits and "-._~" stay, every other byte becomes %XX.
std::string UrlEncode(std::string_view text);

// "https://" (the scheme in any case) followed by at least one character: the only links the
// installer takes from outside input (configuration, server answers) and hands to the shell.
bool IsHttpsUrl(std::string_view text);

}  // namespace utils
