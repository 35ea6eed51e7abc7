/*
 * Implements a scripted install engine for tests: Run replays a fixed list of steps chosen from
 * the install action and component count, publishing download and install progress through the
 * InstallImpl base. Before each step it honours pause and stop requests, calls the before_step
 * hook and can fail at a chosen step index with a set error code. Stop, Pause and Resume count
 * their calls and pass the request on under control_mutex, which WaitWhilePaused also takes.
 */
#include "tests/support/fake_engine.h"

#include <numeric>

#include "src/global_config/global_config.h"

namespace testsupport {

FakeEngine::FakeEngine(std::weak_ptr<IInstallNotify> notify, std::vector<data::Component> run_components,
                       std::shared_ptr<const EngineClock> clock)
    : InstallImpl(std::move(notify), std::move(clock)) {
  components = std::move(run_components);
}

// Download steps come first, then install ones; download-and-install with 2 components gives 4
// download steps, begin, two installing and installed, 8 in all. Any other action yields no steps.
std::vector<FakeEngine::Step> FakeEngine::StepsFor(int install_action, size_t component_count) {
  const std::vector<Step> download = {Step::kDownloadInit, Step::kDownloadProgress, Step::kDownloadDone,
                                      Step::kDownloadComplete};
  std::vector<Step> install = {Step::kBeginInstall};
  install.insert(install.end(), component_count, Step::kInstalling);
  install.push_back(Step::kInstalled);

  std::vector<Step> steps;
  if (install_action == kDownloadAndInstall || install_action == kDownloadOnly) steps = download;
  if (install_action == kDownloadAndInstall || install_action == kInstallOnly) {
    steps.insert(steps.end(), install.begin(), install.end());
  }
  return steps;
}

int FakeEngine::Run() {
  OnStart();
  const std::vector<Step> steps = StepsFor(GlobalConfig::Instance().install_action, components.size());
  size_t installing = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Pause and stop are honoured before the hook and the scripted failure, so a stop wins at any
    // step.
    if (WaitWhilePaused() == kStop) {
      GlobalConfig::Instance().error_code = kStoppedByUser;
      return BadExit("stopped by the user");
    }
    if (before_step) before_step(i);
    // A failure at step 0 ends the run before any progress is published.
    if (failure && failure->step == i) {
      GlobalConfig::Instance().error_code = failure->error_code;
      return BadExit(failure->reason);
    }
    RunStep(steps[i], installing);
  }
  Finish();
  // Returns the global error code rather than 0, so code set by a hook or step is reported.
  return GlobalConfig::Instance().error_code;
}

void FakeEngine::RunStep(Step step, size_t& installing) {
  switch (step) {
    case Step::kDownloadInit:
      return DownloadInit();
    case Step::kDownloadProgress:
      return DownloadProgress(50.0f, components.empty() ? kComponentOther : components.front().type);
    case Step::kDownloadDone:
      return DownloadProgress(100.0f, components.empty() ? kComponentOther : components.back().type);
    case Step::kDownloadComplete:
      return DownloadComplete();
    case Step::kBeginInstall:
      return OnBeginInstall();
    case Step::kInstalling:
      // The index stays below the component count because StepsFor adds one installing step per
      // component.
      OnInstalling(installing, components[installing].type);
      ++installing;
      return;
    case Step::kInstalled:
      return OnInstalled();
  }
}

void FakeEngine::DownloadInit() {
  // Publishes only when SetStage accepts the stage.
  if (SetStage(kDownloadInit)) Publish("INIT");
}

void FakeEngine::DownloadProgress(float percent, ComponentType type) {
  if (!SetStage(kDownloading)) return;
  const uint64_t total = std::accumulate(components.begin(), components.end(), uint64_t{0},
                                         [](uint64_t sum, const data::Component& c) { return sum + c.size; });
  // Components totalling 1000 bytes at 50 percent report 500 done of 1000.
  const auto done = static_cast<uint64_t>(static_cast<double>(total) * percent / 100.0);
  Publish("active", percent, std::to_string(done), std::to_string(total));
  // The front end gets the percentage and component type but no byte total.
  TellFrontEnd({.stage = kDownloading, .type = type, .percent = percent, .total = std::nullopt});
}

void FakeEngine::DownloadComplete() {
  if (SetStage(kDownloadComplete)) Publish("complete");
}

int FakeEngine::WaitWhilePaused() {
  std::unique_lock lock(control_mutex);
  return InstallImpl::WaitWhilePaused(lock);
}

void FakeEngine::Stop() {
  ++stop_calls;
  std::unique_lock lock(control_mutex);
  SetControl(lock, kStop);
}

void FakeEngine::Pause() {
  ++pause_calls;
  std::unique_lock lock(control_mutex);
  SetControl(lock, kPause);
}

void FakeEngine::Resume() {
  ++resume_calls;
  std::unique_lock lock(control_mutex);
  SetControl(lock, kResume);
}

}  // namespace testsupport
