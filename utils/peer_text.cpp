/*
 * Bounds text from other processes before it is logged, and thins out repeated lines. PeerText
 * cuts, decodes and re-encodes the text, and PeerLineCount keeps one atomic counter for each kind
 * of line.
 */
#include "utils/peer_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "utils/text.h"

namespace utils {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string PeerText(std::string_view text) {
  // Only the head is decoded, from a character's start: a long text costs no more than a short.
  size_t head = std::min(text.size(), kPeerTextLimit);
  // Steps back to a character's start: a 3-byte character at bytes 255-257 makes head 255.
  for (int back = 0; back < 3 && head > 0 && head < text.size() && IsContinuationByte(text[head]); ++back) --head;
  std::string shown;
  size_t shown_characters = 0;
  const std::wstring characters = Utf8ToWide(text.substr(0, head));
  for (const wchar_t c : characters) {
    const std::string piece =
        IsControl(c) ? fmt::format("\\x{:02x}", static_cast<unsigned>(c)) : WideToUtf8(std::wstring_view(&c, 1));
    // An escape such as "\x1f" is four bytes for one character, so the loop stops at the last
    // piece that fits.
    if (shown.size() + piece.size() > kPeerTextLimit) break;
    shown += piece;
    ++shown_characters;
  }
  if (head < text.size() || shown_characters < characters.size()) shown += fmt::format("... ({} bytes)", text.size());
  return shown;
}

std::optional<std::string> PeerLineCount::Next() {
  const uint64_t count = count_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count <= kFirstLines) return std::string();
  if (count % kEveryLine == 0) return fmt::format(" [{} so far, one in {} logged]", count, kEveryLine);
  return std::nullopt;
}

}  // namespace utils
