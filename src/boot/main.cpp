#include <csignal>

#include "src/boot/stop_signals.h"
#include "src/boot/win_main.h"

int main() {
  // A peer that closed its connection costs a write an EPIPE, never the process: TLS records go
  // out through write(2), which no library flag spares from SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  InstallStopSignals();
  return WinMain();
}
