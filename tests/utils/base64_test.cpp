#include "utils/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The test vectors of RFC 4648, section 10: every padding case.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(utils::Base64Encode(bytes), text);
    EXPECT_EQ(utils::Base64Decode(text), bytes) << text;
  }
}

TEST(Base64, RoundTripsBinaryData) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string part = bytes.substr(bytes.size() - length);
    const std::string text = utils::Base64Encode(part);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(utils::Base64Decode(text), part) << length;
  }
  // Longer than the encoder's internal chunk, and not a multiple of 3.
  std::string large(200002, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 256);
  const std::string text = utils::Base64Encode(large);
  EXPECT_EQ(text.find_first_not_of(kAlphabet), text.size() - 2);  // only the final "=="
  EXPECT_EQ(utils::Base64Decode(text), large);
}

TEST(Base64, RejectsMalformedText) {
  const std::string cases[] = {
      "Zg",           "Zg=",       "Zm9vY",        // not a multiple of 4
      "Zg==Zg==",     "Zm=v",      "Z=8=",         // "=" before the end
      "Z===",         "====",                      // more than two padding characters
      "Zm-_",         "Zm9 ",      "Zm9\n",        // outside the alphabet
      std::string("Zm9\0", 4), "Zm9\x80", "\xFFm9v", // NUL and bytes from 0x80 on
  };
  for (const auto& text : cases) EXPECT_EQ(utils::Base64Decode(text), std::nullopt) << text;
}

// Every byte value in every position of a group: only the alphabet decodes.
TEST(Base64, EveryByteOutsideTheAlphabetIsRejected) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool in_alphabet = kAlphabet.find(c) != std::string_view::npos;
    for (size_t position = 0; position < 4; ++position) {
      std::string text = "QUJD";
      text[position] = c;
      if (c == '=' && position == 3) continue;  // valid padding
      EXPECT_EQ(utils::Base64Decode(text).has_value(), in_alphabet) << "byte " << b << " at " << position;
    }
  }
}

}  // namespace
