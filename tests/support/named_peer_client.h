#pragma once

#include "tests/support/line_peer.h"

// The test side of the zv_named_peer helper program (tests/support/named_peer.cpp).
namespace testsupport {

// A running zv_named_peer (see LinePeer).
class NamedPeer : public LinePeer {
 public:
  NamedPeer();  // throws std::runtime_error when the program cannot be started
};

}  // namespace testsupport
