#include "utils/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace utils {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

// The 6-bit value of every byte, kNotInAlphabet for bytes outside the alphabet, so that any
// byte of the text can index it.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of 3 bytes per call join seamlessly.
  constexpr size_t kChunk = 3 * 16384;
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // + the NUL that each call writes
  size_t written = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    const size_t length = std::min(kChunk, bytes.size() - pos);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                                   static_cast<int>(length)));
  }
  text.resize(written);
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const size_t padding = text.size() - (text.find_last_not_of('=') + 1);  // npos + 1 == 0
  if (padding > 2) return std::nullopt;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    uint32_t bits = 0;
    for (size_t i = group; i < group + 4; ++i) {
      const bool is_padding = i >= text.size() - padding;
      const int8_t value = is_padding ? 0 : kDecodeTable[static_cast<uint8_t>(text[i])];
      if (value == kNotInAlphabet) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(value);
    }
    bytes += static_cast<char>(bits >> 16);
    bytes += static_cast<char>(bits >> 8);
    bytes += static_cast<char>(bits);
  }
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace utils
