#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/impl/install_impl.h"

namespace testsupport {

// An engine a test drives: either stage by stage through the public notifications, or by Run
// through the steps of an install action, optionally failing at a chosen step through BadExit.
// Before each step Run checks the control state as a download does: it waits while paused and
// ends as stopped by the user (102) once stopped.
class FakeEngine : public InstallImpl {
 public:
  enum class Step {
    kDownloadInit,      // stage 2, "INIT"
    kDownloadProgress,  // stage 3, "active" at 50 %
    kDownloadDone,      // stage 3, "active" at 100 %
    kDownloadComplete,  // stage 4, "complete"
    kBeginInstall,
    kInstalling,  // one per component
    kInstalled,
  };

  struct Failure {
    size_t step = 0;       // index into the step list; the step does not run
    int32_t error_code = 0;  // stored before BadExit
    std::string reason;
  };

  FakeEngine(std::weak_ptr<IInstallNotify> notify, std::vector<data::Component> run_components,
             std::shared_ptr<const EngineClock> clock = std::make_shared<EngineClock>());

  // The steps of a run of `install_action` with `component_count` components.
  static std::vector<Step> StepsFor(int install_action, size_t component_count);

  // The run: OnStart, the steps of the configured install action, Finish.
  int Run() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

  std::optional<Failure> failure;
  // How often each control operation was called.
  std::atomic<int> stop_calls{0};
  std::atomic<int> pause_calls{0};
  std::atomic<int> resume_calls{0};
  // Called before each step (after the control check) with the step's index.
  std::function<void(size_t)> before_step;

  // The notifications, for tests that drive the stages themselves.
  using InstallImpl::BadExit;
  using InstallImpl::Finish;
  using InstallImpl::OnBeginInstall;
  using InstallImpl::OnInstalled;
  using InstallImpl::OnInstalling;
  using InstallImpl::OnStart;
  void DownloadInit();
  void DownloadProgress(float percent, ComponentType type);
  void DownloadComplete();
  // Waits while paused, as a download that starts does: 0 or 2.
  int WaitWhilePaused();

 private:
  void RunStep(Step step, size_t& installing);
};

}  // namespace testsupport
