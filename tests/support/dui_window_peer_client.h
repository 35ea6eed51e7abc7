#pragma once

#include <string>

#include "tests/support/line_peer.h"

// The test side of the zv_dui_window_peer helper program (tests/support/dui_window_peer.cpp).
namespace testsupport {

// A running zv_dui_window_peer showing (or holding unmapped) one window of `class_name` on the
// display of DISPLAY (see LinePeer).
class DuiWindowPeer : public LinePeer {
 public:
  // Throws std::runtime_error when the program cannot be started or makes no window.
  DuiWindowPeer(const std::string& class_name, bool shown);
};

}  // namespace testsupport
