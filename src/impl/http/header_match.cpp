/*
 * Turns the ATL-style patterns the header rules use into ECMAScript regular expressions and runs
 * them over a header block, collecting the first group of each match. Translate rewrites a pattern
 * one character at a time and refuses syntax it does not support. MatchFirstGroup compiles the
 * result and searches the text again and again. ExtractHeaderFields applies a fixed set of
 * patterns to pull out the charset, Content-Length, Location and Set-Cookie values. Every call
 * translates and compiles its patterns anew; nothing is cached between calls.
 */
#include "src/impl/http/header_match.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <regex>

namespace http {
namespace {

// Folds ASCII capitals only and does not consult the locale, so deduplication gives the same
// result under any locale.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// The ATL pattern as an ECMAScript one; none when it is outside the supported syntax.
std::optional<std::string> Translate(std::string_view atl) {
  // "{...}" becomes a capturing group, while "(...)" and the line-end escape become non-capturing
  // ones, so group 1 of the result is always the first "{...}". The counters track nesting so that
  // unbalanced patterns are refused.
  std::string out;
  int groups = 0;
  int parentheses = 0;
  // Inside "[...]" every character except an escape and the closing ']' is copied unchanged, so
  // braces and parentheses there are literals.
  bool in_class = false;
  for (size_t i = 0; i < atl.size(); ++i) {
    const char c = atl[i];
    if (c == '\\') {
      // A trailing lone backslash has nothing to escape, so the pattern is refused.
      if (++i == atl.size()) return std::nullopt;
      const char escaped = atl[i];
      if (in_class) {
        out += {'\\', escaped};
      } else if (escaped == 'b') {
        // For example, "Set-Cookie:\b*" becomes "Set-Cookie:[ \t]*".
        out += "[ \\t]";
      } else if (escaped == 'n') {
        out += "(?:\\r\\n|\\r|\\n)";
      } else if (escaped == 'd') {
        out += "[0-9]";
      } else if (std::isalnum(static_cast<unsigned char>(escaped))) {
        return std::nullopt;  // an abbreviation the header rules do not use
      } else {
        // Escaped punctuation stays literal: "\-" and "\." pass through as they are.
        out += {'\\', escaped};
      }
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    switch (c) {
      case '{':
        ++groups;
        out += '(';
        break;
      case '}':
        // A "}" with no open "{" is refused; in every other case the post-decrement keeps the
        // count in step.
        if (groups-- == 0) return std::nullopt;
        out += ')';
        break;
      case '(':
        ++parentheses;
        out += "(?:";
        break;
      case ')':
        if (parentheses-- == 0) return std::nullopt;
        out += ')';
        break;
      case '[':
        in_class = true;
        out += '[';
        break;
      case ']':
      // A '/' or a stray ']' is escaped so that ECMAScript reads it as a literal.
      case '/':
        out += {'\\', c};
        break;
      case '!':
        return std::nullopt;  // ATL's "not"
      default:
        out += c;
    }
  }
  // An unclosed class, brace or parenthesis refuses the whole pattern.
  if (in_class || groups != 0 || parentheses != 0) return std::nullopt;
  return out;
}

// Only the first distinct group is used; a refused pattern or a search that matches nothing gives
// "".
std::string FirstOrEmpty(std::string_view pattern, std::string_view text) {
  std::vector<std::string> found;
  MatchFirstGroup(pattern, text, found);
  return found.empty() ? std::string() : found.front();
}

}  // namespace

bool MatchFirstGroup(std::string_view pattern, std::string_view text, std::vector<std::string>& out) {
  out.clear();
  // `out` is already cleared at this point, so callers see an empty list after every false return.
  if (pattern.empty() || text.empty()) return false;
  const std::optional<std::string> translated = Translate(pattern);
  if (!translated) return false;
  std::regex expression;
  try {
    expression.assign(*translated, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return false;
  }
  size_t position = 0;
  std::match_results<std::string_view::const_iterator> match;
  // The search resumes at `position`. match_prev_avail tells the engine that a character comes
  // before the start, so anchors and word boundaries look back across the resume point.
  while (position <= text.size() &&
         std::regex_search(text.begin() + static_cast<ptrdiff_t>(position), text.end(), match, expression,
                           position > 0 ? std::regex_constants::match_prev_avail
                                        : std::regex_constants::match_default)) {
    // Groups that equal a kept one apart from ASCII case are kept only once, in the order first
    // seen: "a=1" and then "A=1" give one entry.
    if (match.size() > 1 && match[1].matched) {
      const std::string group = match[1].str();
      if (std::none_of(out.begin(), out.end(), [&](const std::string& kept) { return EqualNoCase(kept, group); })) {
        out.push_back(group);
      }
    }
    // match.position is relative to the resumed start, so adding `position` turns it into an
    // offset in `text`.
    const size_t end = position + static_cast<size_t>(match.position(0) + match.length(0));
    // An empty match would be found again at the same place.
    position = match.length(0) == 0 ? end + 1 : end;
  }
  return true;
}

std::string TrimString(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

HeaderFields ExtractHeaderFields(std::string_view block) {
  HeaderFields fields;
  fields.charset = FirstOrEmpty("charset={[A-Za-z0-9\\-_]+}", block);
  // The match is case-sensitive, so "content-length: 5" is not found and the length stays 0.
  const std::string length = FirstOrEmpty("Content-Length: {[0-9]+}", block);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  // A length beyond 64 bits counts as none, never as a cut-down number.
  if (!length.empty() && error == std::errc() && end == length.data() + length.size()) fields.content_length = value;
  fields.location = FirstOrEmpty("Location: {[0-9]+}", block);
  std::vector<std::string> cookies;
  // "\b*" skips the blanks after the colon. The lazy ".+?" cannot cross a CR or LF, so each group
  // is one line's whole value and ends before its CR LF.
  MatchFirstGroup("Set-Cookie:\\b*{.+?}\\n", block, cookies);
  std::string joined;
  // Values "a=1" and "b=2" become "a=1; b=2", and then ";" is appended; a value that already ends
  // in ';' gets no second one.
  for (const std::string& cookie : cookies) joined += (joined.empty() ? "" : "; ") + cookie;
  fields.cookies = TrimString(joined, " \t");
  if (!fields.cookies.empty() && fields.cookies.back() != ';') fields.cookies += ';';
  return fields;
}

}  // namespace http
