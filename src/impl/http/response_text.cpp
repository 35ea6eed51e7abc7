/*
 * Turns an answer body into UTF-8 text, converting from the locale's code set unless a test has
 * replaced that code set under a mutex.
 */
#include "src/impl/http/response_text.h"

#include <langinfo.h>

#include <cctype>
#include <mutex>

#include "utils/codeset.h"
#include "utils/text.h"

namespace http {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::mutex g_mutex;
std::optional<std::string> g_codeset;  // guarded by g_mutex

// Compares only the first five characters, so "UTF-8" and "utf-8x" both count as UTF-8; anything
// shorter does not.
bool StartsWithUtf8(std::string_view charset) {
  constexpr std::string_view kUtf8 = "utf-8";
  if (charset.size() < kUtf8.size()) return false;
  for (size_t i = 0; i < kUtf8.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(charset[i])) != kUtf8[i]) return false;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) { return utils::WideToUtf8(utils::Utf8ToWide(text)); }

}  // namespace

std::string AnsiCodeset() {
  {
    std::lock_guard lock(g_mutex);
    // The override is copied out under the lock, and the lock is released before nl_langinfo is
    // called.
    if (g_codeset) return *g_codeset;
  }
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

void SetAnsiCodesetForTesting(std::optional<std::string> codeset) {
  std::lock_guard lock(g_mutex);
  g_codeset = std::move(codeset);
}

std::string DecodeResponseText(std::string_view body, std::string_view charset) {
  std::string text;
  const std::string ansi = AnsiCodeset();
  // The locale test is an exact match: only "UTF-8" counts, not "utf8".
  if (StartsWithUtf8(charset) || ansi == "UTF-8") {
    text = ValidUtf8(body);
  } else {
    text = utils::ConvertCodeset(body, ansi.c_str(), "UTF-8", [](std::string_view, std::string& out) {
      out += kReplacement;
      return size_t{1};
    });
  }
  // Cuts the text at the first NUL: "ab\0cd" gives "ab".
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace http
