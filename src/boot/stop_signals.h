#pragma once

#include <functional>
#include <thread>

// SIGTERM and SIGINT (a logout, a service manager, Ctrl-C) as the user's stop: Linux has these
// where Windows closes the console or ends the session. The handler only records the signal in a
// pipe; a watcher thread turns it into the stop. A second one, once the first was recorded, ends
// the process at once by the default action.

// Installs the handler for SIGTERM and SIGINT. Called first in main, before any thread exists;
// once per process (later calls change nothing). A signal that arrives before a watcher runs
// waits in the pipe for it.
void InstallStopSignals();

// A thread that calls `on_signal` with the number of each recorded signal, also one recorded
// before it started. `on_signal` runs on that thread only.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void(int)> on_signal);
  // Ends the thread after a call of `on_signal` in progress returns. Signals that come later are
  // recorded and acted on by no one (a second one still ends the process).
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::thread thread_;
};
