#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::sevenzip {

// The library's wide strings hold UTF-16 code units in 4-byte wchar_t. Converts `count` of them to
// UTF-8: surrogate pairs are joined, a lone surrogate becomes U+FFFD, and a value above 0xFFFF is
// taken as a code point. NUL units are kept (the caller decides what an embedded NUL means).
std::string Utf16UnitsToUtf8(const wchar_t* units, size_t count);

// The reverse, for strings handed to the library: UTF-8 to UTF-16 code units, one per wchar_t
// (characters above U+FFFF as surrogate pairs). Malformed UTF-8 becomes U+FFFD; a NUL ends the
// text, since the library reads strings up to their NUL.
std::wstring Utf8ToUtf16Units(std::string_view utf8);

}  // namespace platform::sevenzip
