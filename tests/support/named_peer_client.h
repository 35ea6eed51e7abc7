#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The test side of the zv_named_peer helper program (tests/support/named_peer.cpp).
namespace testsupport {

// A running zv_named_peer, started with posix_spawn in the test's environment (and so in its
// sandbox), spoken to over its standard input and output.
class NamedPeer {
 public:
  NamedPeer();  // throws std::runtime_error when the program cannot be started
  NamedPeer(const NamedPeer&) = delete;
  NamedPeer& operator=(const NamedPeer&) = delete;
  ~NamedPeer();  // Finish, unless Finish or Kill has been called

  void Send(std::string_view command);  // one command line
  // The next answer line. Throws std::runtime_error when none comes within a generous bound
  // (a minute) or the peer has ended.
  std::string Receive();
  std::string Ask(std::string_view command);

  int Finish();  // ends its input and waits: the exit status
  void Kill();   // SIGKILL, then waits

 private:
  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string buffer_;
};

}  // namespace testsupport
