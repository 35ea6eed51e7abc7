/*
 * Starts the named-peer helper as a LinePeer with no arguments, by default from the path
 * ZV_NAMED_PEER_PATH.
 */
#include "tests/support/named_peer_client.h"

#include <utility>

namespace testsupport {

std::string NamedPeerProgram() { return ZV_NAMED_PEER_PATH; }

NamedPeer::NamedPeer() : LinePeer(NamedPeerProgram()) {}

NamedPeer::NamedPeer(platform::process::StartOptions options, const std::string& program)
    : LinePeer(program, {}, std::move(options)) {}

}  // namespace testsupport
