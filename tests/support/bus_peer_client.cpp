#include "tests/support/bus_peer_client.h"

namespace testsupport {

BusPeer::BusPeer() : LinePeer(ZV_BUS_PEER_PATH) {}

}  // namespace testsupport
