/*
 * Runs the install engine on a task thread and settles that thread when the install ends. The
 * constructor links a shared TaskOwner to this object, and the destructor cuts that link before it
 * settles any task still open. StartTask hands the thread its own copies of the engine and owner
 * pointers, so a detached run keeps both alive after the front-end is gone. Exit asks the engine
 * to stop, then under task_mutex_ either joins the task or detaches it and records a timeout
 * error.
 */
#include "src/wrapper/install_wrapper.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "src/global_config/global_config.h"
#include "src/wrapper/ui_reports.h"
#include "utils/alt_signal_stack.h"
#include "utils/logger.h"

namespace {

// A run that throws has failed: it must not leave the success code behind.
void RunFailed() {
  // An error code the run already set is kept; only kSuccess is replaced with a failure.
  GlobalConfig& config = GlobalConfig::Instance();
  if (config.error_code == kSuccess) config.error_code = kUnspecifiedFailure;
}

void RunEngine(InstallImpl& engine) {
  // Both handlers catch everything, so no exception leaves the task thread and ends the process
  // through std::terminate.
  try {
    engine.Run();
  } catch (const std::exception& e) {
    Log("install task fail, {}", e.what());
    RunFailed();
  } catch (...) {
    Log("install task fail, unknown exception");
    RunFailed();
  }
}

}  // namespace

InstallWrapper::InstallWrapper() {
  task_owner_->front_end = this;
  InitIpc();
}

InstallWrapper::~InstallWrapper() {
  // Disown first, so a task returning from now on does not call OnRunReturned on an object being
  // destroyed.
  DisownTask();
  bool unsettled = false;
  {
    std::lock_guard lock(task_mutex_);
    // joinable is read under the lock, but Exit is called after the lock is released, because Exit
    // takes task_mutex_ itself and std::mutex is not recursive.
    unsettled = task_.joinable();
  }
  if (unsettled) InstallWrapper::Exit();
}

void InstallWrapper::DisownTask() {
  std::lock_guard lock(task_owner_->mutex);
  task_owner_->front_end = nullptr;
}

void InstallWrapper::SetEngine(std::shared_ptr<InstallImpl> engine) {
  std::shared_ptr<InstallImpl> previous;
  std::lock_guard lock(engine_mutex_);
  // previous is declared before the lock, so it is destroyed after the unlock and the old engine's
  // destructor never runs under engine_mutex_.
  previous = std::exchange(engine_, std::move(engine));
}

std::shared_ptr<InstallImpl> InstallWrapper::Engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_;
}

bool InstallWrapper::StartTask() {
  // engine_mutex_ is released before task_mutex_ is taken, here as in Exit.
  std::shared_ptr<InstallImpl> engine = Engine();
  std::lock_guard lock(task_mutex_);
  // A second start is refused, and so is a start after Exit has detached a task, because a
  // detached task_ is no longer joinable.
  if (!engine || task_.joinable() || detached_) return false;
  // run_returned_ is captured by reference and is written only while owner->front_end is set,
  // which holds only while this object is alive.
  task_ = std::thread([engine, owner = task_owner_, &returned = run_returned_] {
    const utils::AltSignalStack signal_stack;
    RunEngine(*engine);
    std::lock_guard lock(owner->mutex);
    if (owner->front_end != nullptr) returned = true;
    if (owner->front_end != nullptr) owner->front_end->OnRunReturned();
  });
  return true;
}

void InstallWrapper::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  const std::shared_ptr<InstallImpl> engine = Engine();
  if (!engine) return;
  const GlobalConfig& config = GlobalConfig::Instance();
  // An absent app id on either side compares as empty; a control for another app or source is
  // ignored.
  if (ctrl.app_id.value_or(std::string()) != config.app_id.value_or(std::string()) ||
      ctrl.source.value_or(std::string()) != config.sdk_product) {
    return;
  }
  switch (ctrl.code) {
    case kResume:
      engine->Resume();
      // When Next yields nothing, the control has still been obeyed; only its log line is left
      // out.
      if (const std::optional<std::string> note = controls_logged_.Next()) Log("[user-ctrl] resume{}", *note);
      break;
    case kPause:
      engine->Pause();
      if (const std::optional<std::string> note = controls_logged_.Next()) Log("[user-ctrl] pause{}", *note);
      break;
    case kStop:
      // Exit may block this handler for up to exit_wait_ while it waits for the engine.
      Exit();
      if (const std::optional<std::string> note = controls_logged_.Next()) Log("[user-ctrl] stop{}", *note);
      break;
    default:
      break;
  }
}

void InstallWrapper::Exit() {
  exiting.exchange(true);
  const std::shared_ptr<InstallImpl> engine = Engine();
  if (engine) engine->Stop();

  // One caller settles the task; one that comes meanwhile waits here and then finds it settled.
  std::lock_guard lock(task_mutex_);
  // An earlier call has already joined or detached the task, so nothing is left to settle.
  if (!task_.joinable()) return;
  // A run that returned without a final stage (it threw) needs no wait.
  if (run_returned_ || (engine && engine->WaitFinished(exit_wait_))) {
    Log("install_task exit, success");
    task_.join();
    return;
  }
  GlobalConfig& config = GlobalConfig::Instance();
  Log("install_task exit, error_code: {}", config.error_code);
  // Any other error the run set is kept; only success or a user stop becomes kExitTimedOut, with
  // one report.
  if (config.error_code == kSuccess || config.error_code == kStoppedByUser) {
    config.error_code = kExitTimedOut;
    ReportInstallError({});
  }
  // detached_ makes StartTask refuse from now on and makes WorkStillRunning return true.
  task_.detach();
  detached_ = true;
}
