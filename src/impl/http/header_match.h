#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Searches `text` with `pattern`, a regular expression in the ATL syntax the header rules are
// written in: "{...}" marks the match group, "(...)" groups, "\b" is a blank (space or tab),
// "\n" a line end (CR, LF or CR LF), "\d" a digit, "[...]" a class, "." any character but a line
// end, "+", "*", "?" and their lazy forms "+?", "*?", "??"; matching is case-sensitive. Each
// search starts where the previous match ended; the text of each match's group goes into `out`
// unless `out` already holds it without regard to ASCII case. False for an empty pattern or
// text, or a pattern outside that syntax; true otherwise, also when nothing matched.
bool MatchFirstGroup(std::string_view pattern, std::string_view text, std::vector<std::string>& out);

// `text` without the leading and trailing characters found in `set`.
std::string TrimString(std::string_view text, std::string_view set);

// What the WinHTTP client takes from an answer's header block.
struct HeaderFields {
  // The first "charset=" value; empty when there is none.
  std::string charset{};
  // The first "Content-Length: " value (the name in this letter case only); 0 when there is
  // none or it does not fit 64 bits.
  uint64_t content_length = 0;
  // The digits of the first "Location: " value.
  std::string location{};
  // Every distinct Set-Cookie value, joined by "; " and ended by ";"; empty without cookies.
  std::string cookies{};
};
HeaderFields ExtractHeaderFields(std::string_view block);

}  // namespace http
