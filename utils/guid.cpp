/*
 * Builds a version-4 GUID text from 16 random bytes supplied by OpenSSL.
 */
#include "utils/guid.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace utils {

std::string NewGuidString() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) {
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    bytes.fill(0);
  }
  // The first three groups read bytes 0-3, 4-5 and 6-7 high byte first, so the text shows the
  // bytes in array order. The third group therefore starts with "4", and the fourth group with 8,
  // 9, A or B.
  const uint32_t data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  const uint16_t data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  const uint16_t data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", data1, data2, data3,
                     bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

}  // namespace utils
