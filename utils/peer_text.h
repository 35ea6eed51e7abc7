#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What other processes send (bus packets, app states, controls) reaches the log in bounded form:
// any local user may send, as often and as long as the bus allows (16 MiB a message).
namespace utils {

// At most this many bytes of one peer text go into a log line.
inline constexpr size_t kPeerTextLimit = 256;

// `text` as a log line may hold it: at most kPeerTextLimit bytes of valid UTF-8 (malformed bytes
// become U+FFFD), control characters written as \xNN so that the text stays on its line, and,
// when not all of it is shown, cut at a character and followed by "... (N bytes)" with its whole
// size.
std::string PeerText(std::string_view text);

// Counts the lines of one kind that another process can cause once per message. The first
// kFirstLines are written, then only every kEveryLine-th, so that a flood leaves a few lines that
// carry its count. Safe on any thread.
class PeerLineCount {
 public:
  static constexpr uint64_t kFirstLines = 10;
  static constexpr uint64_t kEveryLine = 1000;

  // Counts one line. What to append to it when it is to be written: nothing for the first ones,
  // the count so far for the later ones that are written; none when it is only counted.
  std::optional<std::string> Next();

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace utils
