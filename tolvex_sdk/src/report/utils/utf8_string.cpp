/*
 * Checks and repairs the UTF-8 of parameter values. SequenceLength validates one sequence at a
 * time, and IsWellFormedUtf8 walks the text with it. Utf8String accepts only text that passes and
 * counts its code points by lead bytes. NormalizeUtf8 returns good text unchanged; otherwise it
 * reads the text in a given character set through CodesetToUtf8, checks the result again and falls
 * back to a fixed message.
 */
#include "tolvex_sdk/src/report/utils/utf8_string.h"

#include <langinfo.h>

#include <cstdint>
#include <stdexcept>

#include "utils/codeset.h"

namespace Tolvex {
namespace {

constexpr char kInvalidValue[] = "Invalid UTF-8 String";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed sequence at `at`, or 0 when there is none.
size_t SequenceLength(std::string_view text, size_t at) {
  // Reads relative to `at`. Bytes after the lead are read only once the bounds check below has
  // passed.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t second_low = 0x80;
  uint8_t second_high = 0xBF;
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text fails here, before any of its missing bytes are
  // read.
  if (at + length > text.size()) return 0;
  // Only the second byte has a narrowed range. After 0xE0, for example, E0 80 80 is rejected while
  // E0 A0 80 passes.
  if (byte(1) < second_low || byte(1) > second_high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// Code points, counted by lead bytes as the SDK counts them.
size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    const auto lead = static_cast<uint8_t>(text[at]);
    // The text is already known to be well-formed, so each lead byte says how far to jump. For
    // "aé€" (1+2+3 bytes) the jumps are 1, 2 and 3, giving a count of 3.
    at += lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
  }
  return count;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

Utf8String::Utf8String(std::string text) { Assign(std::move(text)); }

Utf8String& Utf8String::operator=(const char* text) {
  Assign(text);
  return *this;
}

void Utf8String::Assign(std::string text) {
  // Validation happens before anything is assigned, so on a throw both text_ and length_ keep
  // their old values.
  if (!IsWellFormedUtf8(text)) throw std::invalid_argument("Invalid UTF-8 string\n");
  text_ = std::move(text);
  length_ = CountCodePoints(text_);
}

std::string CodesetToUtf8(std::string_view text, const char* codeset) {
  return utils::ConvertCodeset(text, codeset, "UTF-8", [](std::string_view, std::string& out) {
    // An invalid or cut-off sequence: its first byte becomes the replacement character.
    out += kReplacement;
    return size_t{1};
  });
}

std::string NormalizeUtf8(const std::string& value, const char* codeset) {
  if (value.empty()) return value;
  try {
    return Utf8String(value).str();
  } catch (const std::invalid_argument&) {
  }
  // Reached only when the value is not well-formed.
  const std::string converted = CodesetToUtf8(value, codeset);
  Utf8String result;
  try {
    // Assigning through const char* cuts the converted text at its first NUL, and the result is
    // checked again.
    result = converted.c_str();
  } catch (const std::invalid_argument&) {
    return kInvalidValue;
  }
  // An empty result, from an unknown character set or a leading NUL, is reported as the fixed
  // invalid-value text.
  return result.length() > 0 ? result.str() : kInvalidValue;
}

std::string NormalizeUtf8(const std::string& value) { return NormalizeUtf8(value, nl_langinfo(CODESET)); }

}  // namespace Tolvex
