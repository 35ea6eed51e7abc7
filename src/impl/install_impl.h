#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "src/impl/client_update_info.h"
#include "src/impl/engine_clock.h"
#include "src/impl/install_notify.h"
#include "src/impl/install_types.h"

// The install engine as the front-end sees it: the run and the user's control, the stage and
// the end of a run. The one run of the process is made by a subclass; this class holds the stage
// and control state, the stage notifications (front-end report and published status word) and
// the one failure path, BadExit.
class InstallImpl {
 public:
  // `notify` is the front-end, which the engine never keeps alive.
  explicit InstallImpl(std::weak_ptr<IInstallNotify> notify,
                       std::shared_ptr<const EngineClock> clock = std::make_shared<EngineClock>());
  virtual ~InstallImpl() = default;
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // Runs the job once; the final InstallErrorCode.
  virtual int Run() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  // The run has ended: stage 8, 100 or 101. Once true it stays true.
  bool IsFinished() const;
  int stage() const { return stage_.load(); }
  // Waits up to `timeout` for the end of the run; true when it has ended.
  bool WaitFinished(std::chrono::milliseconds timeout);

 protected:
  // Stage notifications, called by the run's stages.
  void OnStart();
  void OnBeginInstall();
  void OnInstalling(size_t index, ComponentType type);  // index into `components`
  void OnInstalled();
  void Finish();
  void OnError();
  void OnRemoved();
  // Ends a failed run: logs `reason`, deletes the client key under both hives (unless another
  // installer's stop query took it over), stores the duration and ends at stage 101 (error code
  // 102) or 100. A failure that stored no code gets 5, so a failed run never returns 0. Returns
  // the error code.
  int BadExit(std::string_view reason);

  // Waits for every path to be present (its status readable: a file, folder or link), checking
  // six times one second apart. False after that, with error 9 and the first missing path's
  // file name stored.
  bool WaitForFileLanded(const std::vector<std::filesystem::path>& paths);

  const EngineClock& clock() const { return *clock_; }

  // Writes a stage that is not final. False, leaving the stage, when the run has ended.
  bool SetStage(InstallPhase phase);
  // Tells the front-end, when it still exists; called with no engine lock held.
  void TellFrontEnd(const InstallStatus& status);
  // Publishes a status word for the configured app (see NotifyInstallStatus).
  void Publish(std::string_view status, float percent = 0.0f, std::string_view completed_length = {},
               std::string_view total_length = {});

  // The control state, read and changed only with `control_mutex` held (`held` proves it), so
  // a run can check it and start a download under one lock. Stop is final: once 2, it stays 2.
  // Stop and Resume wake the waiters, Pause nobody.
  int Control(const std::unique_lock<std::mutex>& held) const;
  void SetControl(const std::unique_lock<std::mutex>& held, InstallCtrlCode code);
  // Waits while paused; the state then, 0 (running) or 2 (stopped).
  int WaitWhilePaused(std::unique_lock<std::mutex>& held);

  std::mutex control_mutex;
  std::condition_variable control_cond;
  std::vector<data::Component> components;
  std::weak_ptr<IInstallNotify> notify;
  const std::filesystem::path unzip_tool_path;

 private:
  // Writes a final stage under `stage_mutex` and wakes the waiters. False when the run had
  // already ended.
  bool SetFinalStage(InstallPhase phase);
  void StoreDuration();
  void CheckHeld(const std::unique_lock<std::mutex>& held) const;

  std::atomic<int> stage_{kPhaseNone};
  int control_ = kResume;  // guarded by control_mutex
  std::mutex stage_mutex_;
  std::condition_variable stage_cond_;
  const std::shared_ptr<const EngineClock> clock_;
  std::optional<std::chrono::steady_clock::time_point> started_;  // install task thread only
};
