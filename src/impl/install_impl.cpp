/*
 * Holds the shared half of the install engine, while a subclass drives the run and calls the On*
 * notifications. Each notification first moves the atomic stage through SetStage, then publishes a
 * status word and tells the front-end, so once the run has ended its reports are dropped. Final
 * stages go through SetFinalStage under stage_mutex_, the mutex WaitFinished sleeps on. BadExit is
 * the failure exit, and the control state is guarded separately by control_mutex, which callers
 * hold and pass in.
 */
#include "src/impl/install_impl.h"

#include <fmt/format.h>

#include <ratio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "src/global_config/global_config.h"
#include "src/impl/install_state_record.h"
#include "src/toast/system_toast.h"
#include "utils/client_paths.h"
#include "utils/logger.h"
#include "utils/registry.h"
#include "utils/text.h"

namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;  // 100 ns

constexpr char kProductName[] = "BriselPavoli";

InstallStatus StageOnly(InstallPhase stage) {
  InstallStatus status;
  status.stage = stage;
  return status;
}

// The three stages that end a run; once stage_ holds one, SetStage refuses every later write.
bool IsFinalStage(int stage) { return stage == kFinish || stage == kError || stage == kRemoved; }

// Deletes the client key under `root`. A key that stays behind (a full disk, a refused write) is
// logged with the store's reason: its values would otherwise outlive the failed install unseen.
void DeleteClientKey(HKEY root, const char* root_name, const std::wstring& client_key) {
  const platform::registry::Status status = utils::RegDeleteTreeStatus(root, client_key);
  if (status == platform::registry::Status::kOk) return;
  Log("client key {}\\{} not deleted: {}", root_name, utils::WideToUtf8(client_key),
      platform::registry::StatusText(status));
}

}  // namespace

InstallImpl::InstallImpl(std::weak_ptr<IInstallNotify> notify, std::shared_ptr<const EngineClock> clock)
    : notify(std::move(notify)), unzip_tool_path(ClientPaths::GetTempDir(2) / "7za.dll"), clock_(std::move(clock)) {}

bool InstallImpl::IsFinished() const { return IsFinalStage(stage_.load()); }

// The predicate is checked before sleeping and after each wake-up, so a run that already ended
// returns true at once; false means the timeout passed with the run still going.
bool InstallImpl::WaitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stage_mutex_);
  return stage_cond_.wait_for(lock, timeout, [this] { return IsFinished(); });
}

bool InstallImpl::SetStage(InstallPhase phase) {
  // A compare-exchange, so that a late report (the progress task after a failure) can never
  // take a run back out of its final stage.
  int current = stage_.load();
  // On failure compare_exchange_weak reloads `current`, so each retry re-checks for a final stage,
  // and a spurious failure just loops.
  do {
    if (IsFinalStage(current)) return false;
  } while (!stage_.compare_exchange_weak(current, phase));
  return true;
}

bool InstallImpl::SetFinalStage(InstallPhase phase) {
  {
    // Written under the mutex WaitFinished waits on, so a waiter that has just found the run
    // unfinished cannot miss the wake-up between its check and its sleep.
    std::lock_guard lock(stage_mutex_);
    if (!SetStage(phase)) return false;
  }
  stage_cond_.notify_all();
  return true;
}

void InstallImpl::TellFrontEnd(const InstallStatus& status) {
  // Once the front-end is destroyed, the lock yields null and the report is dropped.
  if (std::shared_ptr<IInstallNotify> front_end = notify.lock()) front_end->OnInstallStatus(status);
}

void InstallImpl::Publish(std::string_view status, float percent, std::string_view completed_length,
                          std::string_view total_length) {
  const GlobalConfig& config = GlobalConfig::Instance();
  NotifyInstallStatus(status, config.install_action == kDownloadOnly, config.sdk_product,
                      config.app_id.value_or(std::string()), percent, completed_length, total_length);
}

void InstallImpl::StoreDuration() {
  // Zero when OnStart never ran; 1.5 s elapsed is stored as 15,000,000 ticks.
  const auto elapsed = started_ ? clock_->SteadyNow() - *started_ : std::chrono::steady_clock::duration::zero();
  GlobalConfig::Instance().duration_time = std::chrono::duration_cast<Ticks>(elapsed).count();
}

void InstallImpl::OnStart() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Wall-clock start in 100 ns ticks; the steady time point below is what StoreDuration measures
  // from, so a clock change during the run leaves the duration alone.
  config.start_time = std::chrono::duration_cast<Ticks>(clock_->SystemNow().time_since_epoch()).count();
  started_ = clock_->SteadyNow();
  if (config.show_install_tips) {
    ShowToast(utils::Utf8ToWide(fmt::format("{}开始下载", kProductName)),
              utils::Utf8ToWide(fmt::format("{}将为您在电脑上启动手机软件，请稍候", kProductName)));
  }
  if (!SetStage(kStart)) return;
  TellFrontEnd(StageOnly(kStart));
}

void InstallImpl::OnBeginInstall() {
  if (!SetStage(kBeginInstall)) return;
  Publish("BeginInstall");
  TellFrontEnd(StageOnly(kBeginInstall));
}

void InstallImpl::OnInstalling(size_t index, ComponentType type) {
  if (!SetStage(kInstalling)) return;
  Publish("Installing");
  const size_t count = components.size();
  // The share of components reached, this one included: index 1 of 4 gives (1+1)/4·100 = 50%.
  // InstallComps passes only indices below components.size(), so count is at least 1.
  const double percent = static_cast<double>(index + 1) / static_cast<double>(count) * 100.0;
  TellFrontEnd({.stage = kInstalling, .type = type, .percent = percent, .total = count});
}

void InstallImpl::OnInstalled() {
  if (!SetStage(kInstalled)) return;
  Publish("Installed");
  TellFrontEnd(StageOnly(kInstalled));
}

void InstallImpl::Finish() {
  StoreDuration();
  if (!SetFinalStage(kFinish)) return;
  TellFrontEnd(StageOnly(kFinish));
}

void InstallImpl::OnError() {
  // A run that already ended publishes no error word; SetFinalStage below still settles a race
  // with another final write.
  if (IsFinished()) return;
  // A stage below kBeginInstall (a failure before installing began) is published as "error", a
  // later one as "InstallError".
  Publish(stage_.load() < kBeginInstall ? "error" : "InstallError");
  if (!SetFinalStage(kError)) return;
  TellFrontEnd(StageOnly(kError));
}

void InstallImpl::OnRemoved() {
  if (IsFinished()) return;
  Publish("removed");
  if (!SetFinalStage(kRemoved)) return;
  TellFrontEnd(StageOnly(kRemoved));
}

int InstallImpl::BadExit(std::string_view reason) {
  Log("{}", reason);
  GlobalConfig& config = GlobalConfig::Instance();
  // The installer that asked this one to stop wrote its values there at its start-up, once.
  if (!config.client_key_handed_over) {
    // The client key is removed from both hives; a key that stays behind is only logged and the
    // exit goes on.
    const std::wstring client_key = ClientPaths::Instance().GetRegistryKey(0);
    DeleteClientKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", client_key);
    DeleteClientKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", client_key);
  }
  StoreDuration();

  // Run, the exit code and the front-end read 0 as success: a failure without a code of its
  // own must not look like one.
  if (config.error_code == kSuccess) config.error_code = kUnspecifiedFailure;
  if (config.error_code == kStoppedByUser) {
    OnRemoved();
  } else {
    OnError();
  }
  return config.error_code;
}

void InstallImpl::CheckHeld(const std::unique_lock<std::mutex>& held) const {
  // Rejects a lock of another mutex as well as one that does not own its mutex.
  if (held.mutex() != &control_mutex || !held.owns_lock()) {
    throw std::logic_error("the control state needs control_mutex held");
  }
}

int InstallImpl::Control(const std::unique_lock<std::mutex>& held) const {
  CheckHeld(held);
  return control_;
}

void InstallImpl::SetControl(const std::unique_lock<std::mutex>& held, InstallCtrlCode code) {
  CheckHeld(held);
  // Stop is final: a later Pause would hold the next download until someone acts again, a later
  // Resume would undo the stop.
  if (control_ != kStop) control_ = code;
  // Pause wakes nobody, since no waiter's predicate can become true by it.
  if (code != kPause) control_cond.notify_all();
}

int InstallImpl::WaitWhilePaused(std::unique_lock<std::mutex>& held) {
  CheckHeld(held);
  // wait releases control_mutex while asleep and retakes it on return, so the state returned is
  // read under the caller's lock.
  control_cond.wait(held, [this] { return control_ != kPause; });
  return control_;
}

bool InstallImpl::WaitForFileLanded(const std::vector<std::filesystem::path>& paths) {
  // The first path whose status cannot be read or does not exist, or null; symlink_status does not
  // follow links, so a link counts as present even without its target.
  const auto first_missing = [&paths]() -> const std::filesystem::path* {
    for (const std::filesystem::path& path : paths) {
      std::error_code error;
      const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
      if (error || !std::filesystem::exists(status)) return &path;
    }
    return nullptr;
  };
  constexpr int kRounds = 5;
  // Five checks with a one-second sleep after each, then one last check below; an empty list
  // returns true at once.
  for (int round = 0; round < kRounds; ++round) {
    if (first_missing() == nullptr) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const std::filesystem::path* missing = first_missing();
  if (missing == nullptr) return true;
  GlobalConfig& config = GlobalConfig::Instance();
  config.error_code = kFileNotLanded;
  // Only the file name goes into the error message; the full path goes to the log.
  config.error_message.Set(missing->filename().string());
  Log("file not found, {}", missing->string());
  return false;
}
