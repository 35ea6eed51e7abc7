/*
 * Text helpers built on byte and character loops: locale conversion goes wide to UTF-8, then
 * through iconv only when the locale's codeset is not UTF-8; replacement and case-blind search
 * share one template each for narrow and wide strings.
 */
#include "utils/text.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "utils/codeset.h"

namespace utils {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string CurrentCodeset() {
  // nl_langinfo reports the codeset of the LC_CTYPE locale in effect, so the result follows the
  // program's setlocale calls.
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

// UTF-8 into `codeset` through iconv; characters the target lacks become "?".
std::string Utf8ToCodeset(const std::string& utf8, const std::string& codeset) {
  return ConvertCodeset(utf8, "UTF-8", codeset.c_str(), [](std::string_view rest, std::string& out) {
    // An unconvertible character: write the default character and skip the whole character.
    out += '?';
    size_t skip = 1;
    while (skip < rest.size() && (static_cast<uint8_t>(rest[skip]) & 0xC0) == 0x80) ++skip;
    return skip;
  });
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

template <typename String>
bool ContainsFolded(String haystack, String needle) {
  // Both copies are folded, since the parameters are taken by value; characters outside A-Z,
  // including non-ASCII letters, compare exactly.
  for (auto& c : haystack) c = FoldAscii(c);
  for (auto& c : needle) c = FoldAscii(c);
  return haystack.find(needle) != String::npos;
}

template <typename String>
String ReplaceAllIn(String text, const String& pattern, const String& replacement) {
  // Without this guard find would match the empty pattern at every position, and an empty
  // replacement would never move pos forward.
  if (pattern.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != String::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Skipping past the inserted text keeps it from being searched again: replacing "a" with "aa"
    // in "aa" gives "aaaa" and ends.
    pos += replacement.size();
  }
  return text;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
  const std::string utf8 = WideToUtf8(text);
  const std::string codeset = CurrentCodeset();
  // A UTF-8 locale takes the UTF-8 bytes unchanged, and an empty text skips iconv.
  if (codeset == "UTF-8" || utf8.empty()) return utf8;
  return Utf8ToCodeset(utf8, codeset);
}

std::string BytesToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: the byte 0x3A gives "3A".
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& replacement) {
  return ReplaceAllIn(std::move(text), pattern, replacement);
}

std::string ReplaceAll(const std::string& text, const char* pattern, const char* replacement) {
  return ReplaceAllIn(text, std::string(pattern), std::string(replacement));
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& pattern, const std::wstring& replacement) {
  return ReplaceAllIn(std::move(text), pattern, replacement);
}

bool ContainsNoCase(const std::wstring& haystack, const std::wstring& needle) {
  return ContainsFolded(haystack, needle);
}

bool ContainsNoCase(const std::wstring& haystack, const wchar_t* needle) {
  return ContainsFolded(haystack, std::wstring(needle));
}

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
  return ContainsFolded(haystack, needle);
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  return out;
}

bool IsHttpsUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  return text.size() > kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), text.begin(),
                    [](char scheme, char c) { return scheme == std::tolower(static_cast<unsigned char>(c)); });
}

}  // namespace utils
