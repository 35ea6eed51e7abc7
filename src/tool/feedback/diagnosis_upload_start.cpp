#include "src/tool/feedback/diagnosis_upload_start.h"

#include <time.h>

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/feedback/diagnosis_collector.h"
#include "common/feedback/diagnosis_upload.h"
#include "src/impl/engine_clock.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/detached_threads.h"
#include "utils/logger.h"

namespace {

// At most one new bundle in this span.
constexpr std::chrono::seconds kStartSpacing{60};

// The process's diagnosis uploads. Never destroyed: a thread that outlives shut-down's wait
// still finds its stop flag and its thread set.
struct Uploads {
  std::mutex mutex;
  std::shared_ptr<const EngineClock> clock = std::make_shared<EngineClock>();  // guarded by mutex
  // The last accepted start, on the steady clock (a system-clock change must not reopen or
  // close the 60 s), and that bundle's remote path. Guarded by mutex.
  std::optional<std::chrono::steady_clock::time_point> last_start;
  std::string last_remote_path;
  std::atomic<bool> stop{false};
  utils::DetachedThreads threads;
};

Uploads& TheUploads() {
  static Uploads* const uploads = new Uploads;
  return *uploads;
}

}  // namespace

std::string FormatDatePath(std::chrono::system_clock::time_point when) {
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
      when.time_since_epoch());
  const time_t seconds = static_cast<time_t>(ticks.count() / 10'000'000);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  return std::string(text, strftime(text, sizeof text, "%Y/%m/%d", &local));
}

std::string MakeDiagnosisRemotePath(const std::string& tick_text, std::chrono::system_clock::time_point when) {
  return fmt::format("zerivivo/diagnosis/{}/{}/{}.7z", FormatDatePath(when), TolvexClient::TolvexDeviceId(), tick_text);
}

DiagnosisBundle NameDiagnosisBundle(std::chrono::system_clock::time_point when) {
  const std::string tick = diagnosis::DiagnosisTickText(when);
  return {MakeDiagnosisRemotePath(tick, when), diagnosis::LocalArchivePath(tick)};
}

bool DiagnosisThread(const DiagnosisBundle& bundle, const std::atomic<bool>& stop) {
  return diagnosis::CollectDiagnosis(bundle.archive, {}, &stop) && diagnosis::Upload(bundle.remote_path, bundle.archive, &stop);
}

std::string StartDiagnosisUpload() {
  Uploads& uploads = TheUploads();
  std::lock_guard lock(uploads.mutex);
  const auto now = uploads.clock->SteadyNow();
  if (uploads.last_start && now - *uploads.last_start < kStartSpacing) return uploads.last_remote_path;

  DiagnosisBundle bundle = NameDiagnosisBundle(uploads.clock->SystemNow());
  if (bundle.archive.empty()) {
    Log("no temporary folder for a diagnosis bundle, no upload");
    return {};
  }
  // The thread gets its own copy of the names; the stop flag and the thread set are never
  // destroyed. An exception that escapes (memory exhausted) loses only this bundle, whose result
  // nobody waits for.
  const bool started = uploads.threads.Start(
      [bundle, &stop = uploads.stop] { DiagnosisThread(bundle, stop); }, [&stop = uploads.stop] { return stop.load(); });
  if (!started) {
    Log("diagnosis upload not started: shutting down or no thread");
    return {};
  }
  uploads.last_start = now;
  uploads.last_remote_path = std::move(bundle.remote_path);
  return uploads.last_remote_path;
}

bool WaitForDiagnosisUploads(std::chrono::milliseconds bound) { return TheUploads().threads.WaitIdle(bound); }

bool StopDiagnosisUploads(std::chrono::milliseconds bound) {
  TheUploads().stop = true;
  return WaitForDiagnosisUploads(bound);
}

void SetDiagnosisClockForTesting(std::shared_ptr<const EngineClock> clock) {
  Uploads& uploads = TheUploads();
  std::lock_guard lock(uploads.mutex);
  uploads.clock = clock ? std::move(clock) : std::make_shared<EngineClock>();
}
