#pragma once

#include <memory>

#include "platform/process/spawn.h"

namespace testsupport {

class X11Peer;

// openbox as the window manager of a test's X server (the display the peer is connected to):
// it frames, places and stacks windows as on a desktop. Ended with the object.
class Openbox {
 public:
  // Starts openbox and waits until it announces itself on the screen. nullptr when openbox is
  // not installed; nullptr, failing the test, when it does not come up.
  static std::unique_ptr<Openbox> Start(X11Peer& peer);
  ~Openbox();
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

 private:
  explicit Openbox(platform::process::Child child) : child_(std::move(child)) {}

  platform::process::Child child_;
};

}  // namespace testsupport
