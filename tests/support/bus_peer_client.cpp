/*
 * Starts zv_bus_peer through LinePeer, either directly or as the last argument of a launcher
 * command.
 */
#include "tests/support/bus_peer_client.h"

namespace testsupport {

namespace {

std::vector<std::string> LauncherArgs(const std::vector<std::string>& launcher) {
  // Skips element 0, the launcher itself, which LinePeer receives as the program; for example
  // {setpriv, --reuid=u} runs setpriv --reuid=u followed by the peer's path.
  std::vector<std::string> args(launcher.begin() + 1, launcher.end());
  args.emplace_back(ZV_BUS_PEER_PATH);
  return args;
}

}  // namespace

BusPeer::BusPeer() : LinePeer(ZV_BUS_PEER_PATH) {}

BusPeer::BusPeer(const std::vector<std::string>& launcher)
    : LinePeer(launcher.at(0), LauncherArgs(launcher)) {}

}  // namespace testsupport
