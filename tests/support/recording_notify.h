#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "src/impl/install_notify.h"

namespace testsupport {

// A front-end that records what reaches it, in order, and lets a test wait for it.
class RecordingNotify : public IInstallNotify {
 public:
  // Registers the bus handlers (as every front-end's constructor does) when `init_ipc`.
  explicit RecordingNotify(bool init_ipc = false);

  void OnInstallStatus(const InstallStatus& status) override;
  void OnAppStatus(const InstallerAppInstallState& state) override;
  void HandleInstallStatus(const InstallStatus&) override {}
  void HandleAppStatus(const InstallerAppInstallState&) override {}
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override;

  std::vector<InstallStatus> statuses() const;
  std::vector<InstallerAppInstallState> app_states() const;
  std::vector<InstallCtrl> ctrls() const;
  // Waits (up to a minute) until at least `count` app states, or control requests, have come;
  // false when they have not.
  bool WaitForAppStates(size_t count) const;
  bool WaitForCtrls(size_t count) const;

 private:
  bool WaitUntil(const std::function<bool()>& ready) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<InstallStatus> statuses_;
  std::vector<InstallerAppInstallState> app_states_;
  std::vector<InstallCtrl> ctrls_;
};

}  // namespace testsupport
