/*
 * Runs the install with no window. Exec starts the engine task, then blocks until SignalDone sets
 * exiting. That happens after a final stage, Run's return or Exit. The flag is set and notified
 * under done_mutex, so the notify cannot fall between the wait's predicate check and its sleep.
 */
#include "src/wrapper/install_silent.h"

#include "reporting/event_reporter.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/after_install.h"
#include "src/wrapper/ui_reports.h"

namespace {

void ReportCommonAction(const char* state) {
  UiParams params{{"state", state}};
  AddUiCommonParams(params);
  EventReporter::Instance().ReportEvent("common_action", params);
}

}  // namespace

InstallSilent::~InstallSilent() { DisownTask(); }

void InstallSilent::Exec() {
  ReportCommonAction("start");
  // An installed client takes the finish path through OnInstallStatus directly, so neither the
  // task nor the shortcuts run.
  if (IsClientInstalled()) {
    InstallStatus finished;
    finished.stage = kFinish;
    OnInstallStatus(finished);
    return;
  }
  if (StartTask()) {
    std::unique_lock lock(done_mutex);
    done_cond.wait(lock, [this] { return exiting.load(); });
  }
  Exit();
  // Shortcuts are made after Exit, once the engine has settled.
  if (GlobalConfig::Instance().install_action != kDownloadOnly) CreateShortcutsAfterInstall();
}

void InstallSilent::Exit() {
  SignalDone();
  InstallWrapper::Exit();
}

void InstallSilent::HandleInstallStatus(const InstallStatus& status) {
  switch (status.stage) {
    case kFinish:
      ReportCommonAction("complete");
      if (GlobalConfig::Instance().pullup_type.value_or(0) != 0) LaunchMarketAfterInstall();
      SignalDone();
      break;
    case kError:
    case kRemoved:
      ReportInstallError({});
      SignalDone();
      break;
    default:
      break;
  }
}

void InstallSilent::SignalDone() {
  std::lock_guard lock(done_mutex);
  exiting = true;
  done_cond.notify_all();
}
