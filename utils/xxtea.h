#pragma once

#include <string>
#include <string_view>

// XXTEA (Corrected Block TEA) with a length framing: the data bytes as little-endian 32-bit
// words (the last one filled with zero bytes), then one word holding the data length, all
// enciphered as one block of 4 * (ceil(length / 4) + 1) bytes.
//
// The key is the first 16 bytes of the key text as four little-endian words; the first NUL byte
// ends the key text and everything from it on counts as zero bytes, as do missing bytes of a
// shorter text.
namespace utils {

// The enciphered block, or empty when the data is empty or longer than a length word can hold.
std::string XxteaEncrypt(std::string_view data, std::string_view key);

// The plain data, or empty when the block is shorter than two words or its deciphered length
// word does not fit the block (which a wrong key almost always causes). A trailing partial word
// of the input is filled with zero bytes. A successful result is never empty.
std::string XxteaDecrypt(std::string_view block, std::string_view key);

// XxteaEncrypt, then Base64; empty on failure.
std::string XxteaEncryptToBase64(std::string_view key, std::string_view data);

// The text up to its first NUL is Base64-decoded and deciphered; empty on any failure, which
// cannot tell a wrong key from a damaged text.
std::string XxteaDecryptFromBase64(std::string_view key, std::string_view text);

}  // namespace utils
