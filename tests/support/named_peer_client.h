#pragma once

#include <string>

#include "platform/process/spawn.h"
#include "tests/support/line_peer.h"

// The test side of the zv_named_peer helper program (tests/support/named_peer.cpp).
namespace testsupport {

// The zv_named_peer program, for a copy where another user may run it.
std::string NamedPeerProgram();

// A running zv_named_peer (see LinePeer).
class NamedPeer : public LinePeer {
 public:
  // Both throw std::runtime_error when the program cannot be started.
  NamedPeer();
  // Starts `program` (the peer or a copy of it) with `options`: as the desktop user, or with a
  // ZERIVIVO_ROOT of its own.
  NamedPeer(platform::process::StartOptions options, const std::string& program = NamedPeerProgram());
};

}  // namespace testsupport
