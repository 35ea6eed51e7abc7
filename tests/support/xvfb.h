#pragma once

#include <string>

#include "platform/dui/geometry.h"
#include "platform/process/spawn.h"

namespace testsupport {

// An X server of the test's own: Xvfb on the first free display, which it chooses and tells
// (-displayfd), so tests running at the same time never share one. Ended with the object.
class XvfbServer {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 1024;

  // A screen of `size` (24-bit colour). Throws std::runtime_error when Xvfb cannot be started or
  // names no display in time.
  explicit XvfbServer(dui::Size size = {kWidth, kHeight});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<number>", for XOpenDisplay and DISPLAY.
  const std::string& display_name() const { return display_name_; }

 private:
  platform::process::Child child_;
  std::string display_name_;
};

}  // namespace testsupport
