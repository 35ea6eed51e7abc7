#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The install configuration appended to the installer's executable: a block of N bytes (UTF-8
// JSON text, optionally followed by NUL bytes up to N), then a 40-byte trailer that ends the
// file. Numbers are little-endian.
//
//   trailer offset  size  field
//   0               2     magic, 0x0EF4
//   2               4     N, the block's length, not 0
//   6               33    MD5 of all N block bytes as 32 hexadecimal digits and a NUL
//   39              1     reserved (written as 1, not read)
namespace install_trailer {

inline constexpr size_t kSize = 40;
inline constexpr uint16_t kMagic = 0x0EF4;
inline constexpr size_t kMagicOffset = 0;
inline constexpr size_t kLengthOffset = 2;
inline constexpr size_t kMd5Offset = 6;
inline constexpr size_t kMd5FieldSize = 33;
inline constexpr size_t kReservedOffset = 39;

// The MD5 of `bytes` as 32 upper-case hexadecimal digits; empty when the digest is not available
// (a crypto library that forbids MD5), which no trailer matches.
std::string Md5Hex(std::string_view bytes);

}  // namespace install_trailer
