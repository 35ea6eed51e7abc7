#pragma once

#include <cstddef>
#include <string>

namespace platform::sevenzip {

// The library's wide strings hold UTF-16 code units in 4-byte wchar_t. Converts `count` of them to
// UTF-8: surrogate pairs are joined, a lone surrogate becomes U+FFFD, and a value above 0xFFFF is
// taken as a code point. NUL units are kept (the caller decides what an embedded NUL means).
std::string Utf16UnitsToUtf8(const wchar_t* units, size_t count);

}  // namespace platform::sevenzip
