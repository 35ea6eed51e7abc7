#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Test messages for the message bus that tell a whole message from a torn one: a header (tag,
// sequence number, size; 12 bytes) followed by bytes derived from all three. And lists of
// sequence numbers as short texts.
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

// `seqs` in their order as runs of numbers that follow each other ("first-last", or "n" alone),
// separated by blanks; "-" for none. Out-of-order or repeated numbers start new runs.
inline std::string SeqRanges(const std::vector<int64_t>& seqs) {
  std::string text;
  for (size_t i = 0; i < seqs.size();) {
    size_t j = i;
    while (j + 1 < seqs.size() && seqs[j + 1] == seqs[j] + 1) ++j;
    if (!text.empty()) text += ' ';
    text += std::to_string(seqs[i]);
    if (j != i) text += '-' + std::to_string(seqs[j]);
    i = j + 1;
  }
  return text.empty() ? "-" : text;
}

// The numbers of a SeqRanges text, in order.
inline std::vector<int64_t> ParseSeqRanges(const std::string& text) {
  std::vector<int64_t> seqs;
  std::istringstream in(text);
  for (std::string run; in >> run;) {
    if (run == "-") continue;
    const size_t dash = run.find('-', 1);
    const int64_t first = std::stoll(run.substr(0, dash));
    const int64_t last = dash == std::string::npos ? first : std::stoll(run.substr(dash + 1));
    for (int64_t seq = first; seq <= last; ++seq) seqs.push_back(seq);
  }
  return seqs;
}

}  // namespace testsupport
