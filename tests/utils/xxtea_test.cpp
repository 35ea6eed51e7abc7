/*
 * Checks the XXTEA helpers against an independent reference kept in this file. A block is the data
 * as little-endian words, with the last word zero-padded, followed by a word holding the byte
 * length. The whole block is enciphered with a key taken from the first sixteen key bytes, up to
 * any NUL. Decryption must return the data, and gives the empty string for short blocks, wrong
 * keys and length words that do not fit. The Base64 wrappers add a text form that stops at its
 * first NUL.
 */
#include "utils/xxtea.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A straightforward transcription of the published Corrected Block TEA encipher, with the
// neighbours of word p taken by index modulo n, kept apart from the production code to check it.
std::vector<uint32_t> ReferenceEncipher(std::vector<uint32_t> v, const std::array<uint32_t, 4>& k) {
  const size_t n = v.size();
  uint32_t sum = 0;
  // 6 + 52 / n rounds: 3 words give 23 rounds, and 53 words or more give 6.
  for (size_t q = 0; q < 6 + 52 / n; ++q) {
    sum += 0x9E3779B9;
    // e together with p & 3 picks the key word used at each position.
    const uint32_t e = (sum >> 2) & 3;
    for (size_t p = 0; p < n; ++p) {
      // Neighbours wrap around: the first word's z is the last word, and the last word's y is the
      // first.
      const uint32_t y = v[(p + 1) % n];
      const uint32_t z = v[(p + n - 1) % n];
      v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    }
  }
  return v;
}

uint32_t LittleEndianWord(const std::string& bytes, size_t at) {
  // Bytes past the end read as 0, which zero-pads a final partial word.
  auto byte = [&](size_t i) { return at + i < bytes.size() ? uint32_t{static_cast<uint8_t>(bytes[at + i])} : 0u; };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

std::array<uint32_t, 4> ReferenceKey(const std::string& text) {
  // Cut at the first NUL (npos keeps everything), then pad or truncate to exactly 16 bytes.
  std::string bytes = text.substr(0, text.find('\0'));
  bytes.resize(16, '\0');
  return {LittleEndianWord(bytes, 0), LittleEndianWord(bytes, 4), LittleEndianWord(bytes, 8), LittleEndianWord(bytes, 12)};
}

std::string Bytes(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (uint32_t w : words) {
    // Least significant byte first, matching LittleEndianWord.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(w >> (8 * i));
  }
  return bytes;
}

// The framed block: data words, then the length word.
std::string ReferenceEncrypt(const std::string& data, const std::string& key) {
  std::vector<uint32_t> words;
  for (size_t at = 0; at < data.size(); at += 4) words.push_back(LittleEndianWord(data, at));
  // The length is in bytes: 5 bytes give two data words plus this one, 12 bytes in all.
  words.push_back(static_cast<uint32_t>(data.size()));
  return Bytes(ReferenceEncipher(words, ReferenceKey(key)));
}

std::string TestData(size_t length) {
  std::string data(length, '\0');
  // Seeded from the length, so each length always gets the same bytes.
  uint32_t seed = static_cast<uint32_t>(length) * 2654435761u;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = (i % 5 == 2) ? '\0' : static_cast<char>(seed >> 16);  // NUL bytes inside
  }
  return data;
}

const std::string kDeviceKey = "3f2a9c0d5e7b41a8b6c2d9e0f1a2b3c4";

TEST(Xxtea, BlockLengthIsDataWordsPlusLengthWord) {
  // ceil(length / 4) data words plus the length word, four bytes each: 5 bytes give 3 words, that
  // is 12 bytes.
  const std::pair<size_t, size_t> cases[] = {{1, 8}, {3, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}, {100, 104}};
  for (const auto& [length, block] : cases) EXPECT_EQ(utils::XxteaEncrypt(TestData(length), kDeviceKey).size(), block);
  // Empty input gives an empty result, not a lone length word.
  EXPECT_EQ(utils::XxteaEncrypt("", kDeviceKey), "");
}

// Lengths from one to many words cover every round count down to the minimum of 6.
TEST(Xxtea, MatchesReferenceAndRoundTrips) {
  // 1 to 260 bytes span 2 to 66 words, so every round count from 6 + 52 / 2 = 32 down to 6 is
  // reached.
  for (size_t length = 1; length <= 260; ++length) {
    SCOPED_TRACE(length);
    const std::string data = TestData(length);
    const std::string block = utils::XxteaEncrypt(data, kDeviceKey);
    ASSERT_EQ(block, ReferenceEncrypt(data, kDeviceKey));
    EXPECT_EQ(utils::XxteaDecrypt(block, kDeviceKey), data);
  }
}

TEST(Xxtea, KeyIsFirstSixteenBytesUpToNul) {
  struct KeyCase {
    const char* what;
    std::string a;
    std::string b;
    bool same;
  };
  const KeyCase cases[] = {
      {"only 16 bytes count", "0123456789abcdef", "0123456789abcdefXYZ", true},
      {"the 16th byte counts", "0123456789abcdef", "0123456789abcdeF", false},
      {"short key is zero-filled", "abc", std::string("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), true},
      {"NUL ends the key", std::string("abc\0zzzzzzzzzzzzzz", 18), "abc", true},
      {"empty key is all zeros", "", std::string(16, '\0'), true},
      {"different keys", "abc", "abd", false},
  };
  const std::string data = TestData(21);
  for (const auto& c : cases) {
    // Equal ciphertexts for the same data show that the two key texts give the same effective key.
    EXPECT_EQ(utils::XxteaEncrypt(data, c.a) == utils::XxteaEncrypt(data, c.b), c.same) << c.what;
    EXPECT_EQ(utils::XxteaEncrypt(data, c.a), ReferenceEncrypt(data, c.a)) << c.what;
  }
}

// Blocks of three words carry up to 8 data bytes: only length words 5 to 8 are accepted.
TEST(Xxtea, DecryptAcceptsOnlyLengthWordsThatFitTheBlock) {
  const std::pair<uint32_t, bool> cases[] = {{0, false}, {4, false}, {5, true},           {6, true},
                                             {8, true},  {9, false}, {0xFFFFFFFF, false}, {0xFFFFFFFD, false}};
  const auto key = ReferenceKey(kDeviceKey);
  for (const auto& [length_word, accepted] : cases) {
    // Enciphered directly with a chosen length word, so lengths that the encrypter never writes
    // can be tried.
    const std::string block = Bytes(ReferenceEncipher({0x64636261, 0x68676665, length_word}, key));
    const std::string plain = utils::XxteaDecrypt(block, kDeviceKey);
    // An accepted length L returns the first L of the eight data bytes. A length of 4 is refused
    // because one data word would hold it, so its block would have two words, not three.
    EXPECT_EQ(plain, accepted ? std::string("abcdefgh").substr(0, length_word) : "") << length_word;
  }
}

TEST(Xxtea, DecryptRejectsShortBlocksAndWrongKeys) {
  for (const std::string block : {"", "a", "abcd"}) EXPECT_EQ(utils::XxteaDecrypt(block, kDeviceKey), "") << block;
  const std::string block = utils::XxteaEncrypt("{\"channel\":\"stable\"}", kDeviceKey);
  EXPECT_EQ(utils::XxteaDecrypt(block, "another key text"), "");
  // One word short: the 24-byte block for this 20-byte text becomes 20 bytes.
  EXPECT_EQ(utils::XxteaDecrypt(block.substr(0, block.size() - 4), kDeviceKey), "");
}

TEST(XxteaBase64, KnownTextAndRoundTrip) {
  const std::string data = "{\"channel\":\"stable\"}";
  // The key comes first here, unlike XxteaEncrypt.
  const std::string text = utils::XxteaEncryptToBase64(kDeviceKey, data);
  // Computed with the reference above; pins the framing and the Base64 form together.
  EXPECT_EQ(text, "1d4HQROfxWkznaOXlDJ2Zpf9IGCnFobD");
  EXPECT_EQ(utils::XxteaDecryptFromBase64(kDeviceKey, text), data);
  // The text ends at its first NUL.
  EXPECT_EQ(utils::XxteaDecryptFromBase64(kDeviceKey, text + std::string("\0QUJD", 5)), data);

  const std::string binary = TestData(37);
  EXPECT_EQ(utils::XxteaDecryptFromBase64(kDeviceKey, utils::XxteaEncryptToBase64(kDeviceKey, binary)), binary);
  EXPECT_EQ(utils::XxteaEncryptToBase64(kDeviceKey, ""), "");
}

TEST(XxteaBase64, DamagedTextGivesEmpty) {
  const std::string text = utils::XxteaEncryptToBase64(kDeviceKey, "{\"channel\":\"stable\"}");
  std::string high_byte = text;
  high_byte[5] = '\xC3';
  // A group of four characters decodes to 3 bytes, fewer than one word.
  const std::string cases[] = {
      "",
      text.substr(0, text.size() - 1),      // not a multiple of 4
      text.substr(0, text.size() - 4),      // a whole group missing
      high_byte,                            // a byte outside the alphabet
      std::string("\0", 1) + text,          // empty up to the first NUL
      "QUJD",                               // a single word
  };
  for (const auto& damaged : cases) EXPECT_EQ(utils::XxteaDecryptFromBase64(kDeviceKey, damaged), "") << damaged;
  // The right text under a different key also gives the empty string.
  EXPECT_EQ(utils::XxteaDecryptFromBase64("another key text", text), "");
}

}  // namespace
