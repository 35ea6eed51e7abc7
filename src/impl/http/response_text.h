#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// An answer's body as UTF-8 text: taken as UTF-8 when `charset` begins with "utf-8" (any case),
// otherwise converted from the ANSI code set (the locale's) whatever charset the answer named;
// malformed bytes become U+FFFD. The text ends before the first NUL character. Empty when the
// ANSI code set is unknown to iconv.
std::string DecodeResponseText(std::string_view body, std::string_view charset);

// The ANSI code set: the locale's (nl_langinfo(CODESET)) unless a test replaced it.
std::string AnsiCodeset();
// Replaces the ANSI code set until called with no value. Safe to call from any thread.
void SetAnsiCodesetForTesting(std::optional<std::string> codeset);

}  // namespace http
