/*
 * Starts zv_dui_window_peer with the class and shown or hidden, then requires its ready line.
 */
#include "tests/support/dui_window_peer_client.h"

#include <stdexcept>

namespace testsupport {

DuiWindowPeer::DuiWindowPeer(const std::string& class_name, bool shown)
    : LinePeer(ZV_DUI_WINDOW_PEER_PATH, {class_name, shown ? "shown" : "hidden"}) {
  if (Receive() != "ready") throw std::runtime_error("zv_dui_window_peer made no window");
}

}  // namespace testsupport
