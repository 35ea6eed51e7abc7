/*
 * Scans the text once with a single index, skipping blanks and then reading either a quoted
 * argument or a plain word into a fresh string. The first form that quoting cannot produce ends
 * the scan with an empty optional.
 */
#include "platform/process/split.h"

namespace platform::process {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) return args;

    std::string arg;
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i == n) return std::nullopt;  // no closing quote
        char c = text[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i == n || (text[i] != '\\' && text[i] != '"')) return std::nullopt;
          c = text[i++];
        }
        arg += c;
      }
      // Only a blank or the end may follow a closing quote, so `"a"b` is refused while `"a" b`
      // gives a and b.
      if (i < n && !IsBlank(text[i])) return std::nullopt;
    } else {
      for (; i < n && !IsBlank(text[i]); ++i) {
        if (text[i] == '"') return std::nullopt;
        arg += text[i];
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace platform::process
