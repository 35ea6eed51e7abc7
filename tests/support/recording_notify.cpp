/*
 * Collects every install status, app state and control request that reaches this front-end, each
 * kind in its own list. All three lists share one mutex, and one condition variable is signalled
 * after each append. The getters return copies, so a test can inspect them while callbacks keep
 * arriving.
 */
#include "tests/support/recording_notify.h"

namespace testsupport {

RecordingNotify::RecordingNotify(bool init_ipc) {
  if (init_ipc) InitIpc();
}

void RecordingNotify::OnInstallStatus(const InstallStatus& status) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(status);
  // Each woken waiter rechecks its own predicate, so one broadcast serves waits on any of the
  // lists.
  changed_.notify_all();
}

void RecordingNotify::OnAppStatus(const InstallerAppInstallState& state) {
  std::lock_guard lock(mutex_);
  app_states_.push_back(state);
  changed_.notify_all();
}

void RecordingNotify::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  std::lock_guard lock(mutex_);
  ctrls_.push_back(ctrl);
  changed_.notify_all();
}

std::vector<InstallStatus> RecordingNotify::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<InstallerAppInstallState> RecordingNotify::app_states() const {
  std::lock_guard lock(mutex_);
  return app_states_;
}

std::vector<InstallCtrl> RecordingNotify::ctrls() const {
  std::lock_guard lock(mutex_);
  return ctrls_;
}

bool RecordingNotify::WaitUntil(const std::function<bool()>& ready) const {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for returns the predicate's last value, so false means a minute passed
  // without it holding; the predicate runs with the mutex held.
  return changed_.wait_for(lock, std::chrono::minutes(1), ready);
}

bool RecordingNotify::WaitForAppStates(size_t count) const {
  return WaitUntil([&] { return app_states_.size() >= count; });
}

bool RecordingNotify::WaitForCtrls(size_t count) const {
  return WaitUntil([&] { return ctrls_.size() >= count; });
}

}  // namespace testsupport
