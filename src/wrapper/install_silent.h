#pragma once

#include <condition_variable>
#include <mutex>

#include "src/wrapper/install_wrapper.h"

// The front-end of install mode 2: no window. It runs the install to its end, reports its start
// and outcome ("common_action", "dt_error"), starts the store after a successful run and makes
// the shortcuts. Every notification is handled on the thread that delivers it.
class InstallSilent : public InstallWrapper {
 public:
  InstallSilent() = default;
  ~InstallSilent() override;

  void OnInstallStatus(const InstallStatus& status) override { HandleInstallStatus(status); }
  void OnAppStatus(const InstallerAppInstallState& state) override { HandleAppStatus(state); }
  // Stage 8: "common_action" complete and, unless the pull-up type is 0, the store's start;
  // stages 100 and 101: "dt_error". Each ends the wait of Exec.
  void HandleInstallStatus(const InstallStatus& status) override;
  void HandleAppStatus(const InstallerAppInstallState&) override {}

  // With the client installed: straight to completion, no install, no shortcut. Otherwise runs
  // the install until its final stage, a stop or the end of Run, exits, and makes the shortcuts
  // (not in a download-only run).
  void Exec() override;
  // Also ends the wait of Exec, so that a stop that was given up on cannot leave it waiting.
  void Exit() override;

 protected:
  void OnRunReturned() override { SignalDone(); }

 private:
  void SignalDone();

  std::mutex done_mutex;
  std::condition_variable done_cond;
};
