#pragma once

#include <optional>
#include <string>
#include <string_view>

// AES-128 in CBC mode for the reporting packages: the 16 bytes of the session key are both the
// key and the initialisation vector. Each call has its own cipher state, so calls may run on
// several threads at once.
namespace Tolvex {

// Pads with PKCS #7 (1 to 16 bytes) and encrypts. nullopt when the key is not 16 bytes or the
// cipher fails.
std::optional<std::string> AesCbcEncrypt(std::string_view plain, std::string_view key);

// Decrypts and keeps the padding. nullopt when the key is not 16 bytes, the input is not a
// whole number of blocks, or the cipher fails.
std::optional<std::string> AesCbcDecrypt(std::string_view cipher, std::string_view key);

}  // namespace Tolvex
