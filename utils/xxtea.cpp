/*
 * Frames the data with a length word, runs XXTEA over all words as one block, and checks that
 * length word after deciphering; the Base64 wrappers only change the outer encoding.
 */
#include "utils/xxtea.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "utils/base64.h"

namespace utils {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

using Key = std::array<uint32_t, 4>;
using Words = std::vector<uint32_t>;

Key KeyFromText(std::string_view text) {
  Key key{};
  // Byte i lands in word i / 4 at bit 8 * (i % 4): the text "ABCD" gives key[0] = 0x44434241.
  for (size_t i = 0; i < 16 && i < text.size() && text[i] != '\0'; ++i) {
    key[i / 4] |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * (i % 4));
  }
  return key;
}

// `count` words from the bytes, little-endian; words past the bytes are zero.
Words ToWords(std::string_view bytes, size_t count) {
  Words words(count, 0);
  // count must cover every byte, at least ceil(size / 4) words; both callers pass that or more.
  for (size_t i = 0; i < bytes.size(); ++i) {
    words[i / 4] |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * (i % 4));
  }
  return words;
}

// The first `length` bytes of the words.
std::string FromWords(const Words& words, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

// The key word is picked by (p & 3) ^ e, and e comes from sum, so the key word used at a given
// position can change between rounds.
uint32_t Mix(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const Key& key) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

// Both block functions need at least two words.
void EncipherBlock(Words& v, const Key& key) {
  const size_t n = v.size();
  // Fewer words get more rounds: 2 words give 32 rounds, 3 words (a 5-byte text) give 23.
  uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
  uint32_t sum = 0;
  uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    for (size_t p = 0; p < n - 1; ++p) z = v[p] += Mix(sum, v[p + 1], z, p, e, key);
    z = v[n - 1] += Mix(sum, v[0], z, n - 1, e, key);
  }
}

void DecipherBlock(Words& v, const Key& key) {
  const size_t n = v.size();
  uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
  // Starts at the sum that enciphering ended with, wrapping modulo 2^32, and steps through the
  // words in reverse order to undo each addition.
  uint32_t sum = rounds * kDelta;
  uint32_t y = v[0];
  while (rounds-- > 0) {
    const uint32_t e = (sum >> 2) & 3;
    for (size_t p = n - 1; p > 0; --p) y = v[p] -= Mix(sum, y, v[p - 1], p, e, key);
    y = v[0] -= Mix(sum, y, v[n - 1], 0, e, key);
    sum -= kDelta;
  }
}

}  // namespace

std::string XxteaEncrypt(std::string_view data, std::string_view key) {
  // The size test keeps the length within one uint32_t word, so the cast below loses nothing.
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return {};
  const size_t n = (data.size() + 3) / 4;
  Words words = ToWords(data, n + 1);
  words[n] = static_cast<uint32_t>(data.size());
  EncipherBlock(words, KeyFromText(key));
  return FromWords(words, 4 * words.size());
}

std::string XxteaDecrypt(std::string_view block, std::string_view key) {
  const size_t n = (block.size() + 3) / 4;
  if (n < 2) return {};
  Words words = ToWords(block, n);
  DecipherBlock(words, KeyFromText(key));
  // The length word must fit the data words: between 4n - 7 and 4n - 4 bytes.
  const size_t length = words[n - 1];
  const size_t capacity = 4 * (n - 1);
  // For a 12-byte block n is 3 and capacity 8, so only lengths 5 to 8 pass.
  if (length + 3 < capacity || length > capacity) return {};
  return FromWords(words, length);
}

std::string XxteaEncryptToBase64(std::string_view key, std::string_view data) {
  // The key comes first here but second in XxteaEncrypt.
  const std::string block = XxteaEncrypt(data, key);
  return block.empty() ? std::string() : Base64Encode(block);
}

std::string XxteaDecryptFromBase64(std::string_view key, std::string_view text) {
  // Without a NUL, find gives npos and the whole text is decoded.
  const std::optional<std::string> block = Base64Decode(text.substr(0, text.find('\0')));
  return block ? XxteaDecrypt(*block, key) : std::string();
}

}  // namespace utils
