#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/files.h"

namespace segdltest {

// Bytes that differ from offset to offset, so that a misplaced range shows.
inline std::string Pattern(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// The MD5 of `bytes` in lower-case hexadecimal digits.
inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, bytes.data(), bytes.size(), digest, &length) != 1) return std::string();
  std::string hex;
  for (size_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The slices' capacities an index file records, in slice order; empty without an index.
inline std::vector<int64_t> IndexCapacities(const std::string& index_path) {
  const std::string bytes = testsupport::ReadFile(index_path);
  std::vector<int64_t> capacities;
  if (bytes.size() < 29) return capacities;
  const nlohmann::json index = nlohmann::json::parse(bytes.substr(29));
  for (const auto& slice : index.at("slices")) capacities.push_back(slice.at("capacity").get<int64_t>());
  return capacities;
}

}  // namespace segdltest
