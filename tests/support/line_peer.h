#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/spawn.h"

// The test side of a helper program that takes one command per line on its standard input and
// answers each with one line on its standard output (zv_bus_peer, zv_named_peer).
namespace testsupport {

// A running helper program, started with posix_spawn in the test's environment (and so in its
// sandbox), spoken to over its standard input and output.
class LinePeer {
 public:
  // Starts `program` with `args` and `options` (its standard input and output are the peer's
  // pipes); throws std::runtime_error when it cannot be started.
  explicit LinePeer(const std::string& program, const std::vector<std::string>& args = {},
                    platform::process::StartOptions options = {});
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;
  ~LinePeer();  // Finish, unless Finish or Kill has been called

  void Send(std::string_view command);  // one command line
  // The next answer line. Throws std::runtime_error when none comes within a generous bound
  // (two minutes, longer than any wait of the peers) or the peer has ended.
  std::string Receive();
  std::string Ask(std::string_view command);

  // Ends its input and waits for it (killing it when it has not ended within two minutes): the
  // exit status as platform::process reports it.
  int Finish();
  // Waits up to `patience` for the peer to end by itself (its input stays open): its exit status
  // as platform::process reports it, or nothing while it still runs.
  std::optional<int> WaitFor(std::chrono::milliseconds patience) const;
  void Kill();  // SIGKILL, then waits
  // Sends `signo` (e.g. SIGTERM, SIGSTOP, SIGCONT); false when the peer has ended.
  bool Signal(int signo) const;

 private:
  platform::process::Child child_;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string buffer_;
};

// Commands and the answer each must get.
using PeerSteps = std::vector<std::pair<std::string, std::string>>;

// Sends each command and checks its answer, stopping at the first unexpected one.
testing::AssertionResult AskAll(LinePeer& peer, const PeerSteps& steps);

}  // namespace testsupport
