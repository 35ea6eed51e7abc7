#include "platform/unicode/unicode.h"

#include <cstdint>

namespace platform::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Walks a sequence of UTF-16 code units or code points and hands each character to `emit`:
// a valid surrogate pair becomes the character it encodes, a lone surrogate or a value past
// U+10FFFF becomes U+FFFD.
template <typename Units, typename Emit>
void ForEachCharacter(const Units& units, Emit emit) {
  const size_t n = units.size();
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = static_cast<char32_t>(units[i]);
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(static_cast<char32_t>(units[i + 1]))) {
      emit(CombineSurrogates(c, static_cast<char32_t>(units[i + 1])));
      ++i;
    } else if (IsSurrogate(c) || c > 0x10FFFF) {
      emit(kReplacement);
    } else {
      emit(c);
    }
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at `pos` and advances past it. A malformed sequence yields one
// U+FFFD for its longest valid-looking prefix (the "maximal subpart" rule), so no valid
// character after it is swallowed.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos++);
  if (lead < 0x80) return lead;

  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;  // no overlong forms
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;  // no surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }

  char32_t c = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if (pos >= text.size()) return kReplacement;
    const uint8_t b = byte(pos);
    const uint8_t lo = (k == 1) ? low : 0x80;
    const uint8_t hi = (k == 1) ? high : 0xBF;
    if (b < lo || b > hi) return kReplacement;
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  return c;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out += static_cast<wchar_t>(DecodeUtf8(text, pos));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  });
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](char32_t c) { out += static_cast<wchar_t>(c); });
  return out;
}

}  // namespace platform::unicode
