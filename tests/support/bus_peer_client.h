#pragma once

#include <string>
#include <vector>

#include "tests/support/line_peer.h"

// The test side of the zv_bus_peer helper program (tests/support/bus_peer.cpp, which lists its
// commands).
namespace testsupport {

// A running zv_bus_peer (see LinePeer).
class BusPeer : public LinePeer {
 public:
  BusPeer();  // throws std::runtime_error when the program cannot be started
  // The peer started through a launcher program: `launcher` is its path and first arguments
  // (for example setpriv with the user to run as); the peer's path is appended.
  explicit BusPeer(const std::vector<std::string>& launcher);
};

}  // namespace testsupport
