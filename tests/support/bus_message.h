#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

// Test messages for the message bus that tell a whole message from a torn one: a header (tag,
// sequence number, size; 12 bytes) followed by bytes derived from all three.
namespace testsupport {

inline constexpr size_t kMessageHeader = 12;

struct MessageId {
  uint32_t tag = 0;
  uint32_t seq = 0;
};

// A message of `size` (>= kMessageHeader) bytes.
inline std::string PatternMessage(uint32_t tag, uint32_t seq, size_t size) {
  std::string message(size, '\0');
  const auto length = static_cast<uint32_t>(size);
  std::memcpy(message.data(), &tag, 4);
  std::memcpy(message.data() + 4, &seq, 4);
  std::memcpy(message.data() + 8, &length, 4);
  for (size_t i = kMessageHeader; i < size; ++i) {
    message[i] = static_cast<char>(tag * 131 + seq * 31 + i * 7 + (i >> 8));
  }
  return message;
}

// The message's tag and sequence number, or nullopt when it is not exactly a PatternMessage.
inline std::optional<MessageId> CheckMessage(const void* data, size_t size) {
  if (data == nullptr || size < kMessageHeader) return std::nullopt;
  MessageId id;
  uint32_t length = 0;
  std::memcpy(&id.tag, data, 4);
  std::memcpy(&id.seq, static_cast<const char*>(data) + 4, 4);
  std::memcpy(&length, static_cast<const char*>(data) + 8, 4);
  if (length != size || PatternMessage(id.tag, id.seq, size).compare(
                            0, size, static_cast<const char*>(data), size) != 0) {
    return std::nullopt;
  }
  return id;
}

}  // namespace testsupport
