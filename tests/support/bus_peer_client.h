#pragma once

#include <string>
#include <string_view>

#include "platform/process/spawn.h"

// The test side of the zv_bus_peer helper program (tests/support/bus_peer.cpp, which lists its
// commands).
namespace testsupport {

// A running zv_bus_peer, started with posix_spawn in the test's environment (and so in its
// sandbox), spoken to over its standard input and output.
class BusPeer {
 public:
  BusPeer();  // throws std::runtime_error when the program cannot be started
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;
  ~BusPeer();  // Finish, unless Finish or Kill has been called

  void Send(std::string_view command);  // one command line
  // The next answer line. Throws std::runtime_error when none comes within a generous bound
  // (two minutes, longer than any wait of the peer) or the peer has ended.
  std::string Receive();
  std::string Ask(std::string_view command);

  // Ends its input and waits for it (killing it when it has not ended within two minutes): the
  // exit status as platform::process reports it.
  int Finish();
  void Kill();  // SIGKILL, then waits

 private:
  platform::process::Child child_;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string buffer_;
};

}  // namespace testsupport
