#include "tests/support/named_peer_client.h"

namespace testsupport {

NamedPeer::NamedPeer() : LinePeer(ZV_NAMED_PEER_PATH) {}

}  // namespace testsupport
