#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "src/impl/install_impl.h"
#include "src/impl/install_notify.h"
#include "utils/peer_text.h"

// The base of every front-end: it owns the engine and the install task thread that runs the
// engine's Run, obeys user control for this install, and ends a run with Exit. Each front-end
// adds Exec, which runs it until the install has ended.
class InstallWrapper : public IInstallNotify {
 public:
  // How long Exit waits for the engine to reach its final stage after asking it to stop.
  static constexpr std::chrono::milliseconds kExitWait{3000};

  // Registers the bus handlers (they reach this object once its maker called SetIpcTarget).
  InstallWrapper();
  // The task has been joined or detached by Exit (a front-end calls Exit on every way out of a
  // run it started). The engine is released; a detached run keeps its engine alive.
  ~InstallWrapper() override;
  InstallWrapper(const InstallWrapper&) = delete;
  InstallWrapper& operator=(const InstallWrapper&) = delete;

  // Obeys a control for this install only: app id and source must equal the configured app id
  // and SDK product (an absent one counts as empty). 0 resumes, 1 pauses, 2 exits. Any local
  // process may send controls: a flood of them is logged by count.
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override;

  // Runs the front-end; returns when the install has ended (and its window has closed).
  virtual void Exec() = 0;

  // Stops the engine and settles the install task: joined when the run ended within kExitWait,
  // else detached with the error code 103 (when it was 0 or 102) and one error report. Calls
  // may overlap: one settles the task, the others wait for it.
  virtual void Exit();

  // Hands over the engine; one held before is released.
  void SetEngine(std::shared_ptr<InstallImpl> engine);

  // Exit gave up on the run: its task goes on in the background with the engine.
  bool TaskDetached() const { return detached_.load(); }
  // Work of this front-end still running on other threads (a run given up on, a request a
  // window started), which uses the process's statics: the process must then end without
  // destroying them.
  virtual bool WorkStillRunning() const { return TaskDetached(); }

  // Tests shorten the wait of Exit for runs they hold on purpose.
  void SetExitWaitForTesting(std::chrono::milliseconds wait) { exit_wait_ = wait; }

 protected:
  // Starts the install task, which runs the engine's Run and then OnRunReturned. False when no
  // engine is held or a task was started before.
  bool StartTask();
  // Called on the install task thread once Run has returned (or thrown), unless the front-end
  // has disowned the task by then.
  virtual void OnRunReturned() {}
  // From now on the task no longer calls OnRunReturned. A front-end whose OnRunReturned uses
  // its own members calls this first in its destructor.
  void DisownTask();

  std::shared_ptr<InstallImpl> Engine() const;

  std::atomic<bool> exiting{false};

 private:
  // The task's way back to its front-end: cleared by the destructor, so that a detached run that
  // returns late finds no front-end instead of a destroyed one.
  struct TaskOwner {
    std::mutex mutex;
    InstallWrapper* front_end = nullptr;  // guarded by mutex
  };

  mutable std::mutex engine_mutex_;
  std::shared_ptr<InstallImpl> engine_;  // guarded by engine_mutex_
  std::mutex task_mutex_;                // held while a task is started or settled
  std::thread task_;                     // guarded by task_mutex_
  std::atomic<bool> detached_{false};
  std::atomic<bool> run_returned_{false};  // set by the task while its front-end owns it
  std::chrono::milliseconds exit_wait_ = kExitWait;
  utils::PeerLineCount controls_logged_;
  const std::shared_ptr<TaskOwner> task_owner_ = std::make_shared<TaskOwner>();
};
