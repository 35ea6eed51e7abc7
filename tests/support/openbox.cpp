#include "tests/support/openbox.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dui/x11/connection.h"
#include "tests/support/x11_peer.h"

namespace testsupport {
namespace {

constexpr std::chrono::seconds kEndPatience(30);
// Set on the root window once openbox has started.
constexpr char kUpProperty[] = "_ZV_TEST_OPENBOX_UP";

}  // namespace

std::unique_ptr<Openbox> Openbox::Start(X11Peer& peer) {
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.stdout_fd = null_fd;  // its start-up chatter
  options.stderr_fd = null_fd;
  const char* display = DisplayString(peer.connection().display());
  options.environment = {{"DISPLAY", display}};
  // No session manager to register with: none runs. openbox announces itself on the screen
  // before it handles requests (a window mapped in between may be left unmanaged until more
  // requests come); the command it runs once it has started tells when it does.
  const std::string up_command = std::string("xprop -root -f ") + kUpProperty + " 32c -set " + kUpProperty + " 1";
  platform::process::StartResult started =
      platform::process::Start("openbox", {"--sm-disable", "--startup", up_command}, options);
  if (null_fd >= 0) close(null_fd);
  if (!started.child.valid()) {
    if (started.error != ENOENT) ADD_FAILURE() << "cannot start openbox: " << std::strerror(started.error);
    return nullptr;
  }
  std::unique_ptr<Openbox> openbox(new Openbox(std::move(started.child)));
  dui::x11::Connection& connection = peer.connection();
  const Atom up_atom = XInternAtom(connection.display(), kUpProperty, False);
  const ::testing::AssertionResult up = peer.WaitUntil(
      [&] { return !connection.ReadLongs(connection.root(), up_atom, XA_CARDINAL).empty(); }, "openbox to start");
  if (!up) {
    ADD_FAILURE() << up.message();
    return nullptr;
  }
  return openbox;
}

Openbox::~Openbox() {
  child_.Signal(SIGTERM);
  if (!child_.WaitFor(kEndPatience)) {
    child_.Signal(SIGKILL);
    child_.Wait();
  }
}

}  // namespace testsupport
