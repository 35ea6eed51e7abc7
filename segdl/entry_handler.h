#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "segdl/curl_common.h"
#include "segdl/file_info.h"
#include "segdl/options.h"
#include "segdl/report_handlers.h"
#include "segdl/result.h"
#include "segdl/slice_manager.h"

namespace segdl {

// The record of one download run, from an accepted start to its result. The facade's threads
// change its run-control fields through cancel, pause and resume, which take the record's lock;
// the run works on a task of its own.
class EntryHandler {
 public:
  enum State : int32_t { STOPPED = 0, DOWNLOADING = 1, PAUSED = 2 };

  EntryHandler() = default;
  virtual ~EntryHandler() = default;
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Launches the run for `options` on its own task and returns the run's future. The facade
  // keeps the record until that future is ready.
  std::shared_future<Result> start(Options* options);
  // The run: marks it downloading, downloads, marks it stopped, ends the progress and speed
  // reports, drops the slice set, then hands the result to `result_functor`; the result is the
  // task's value.
  Result runTask();
  // Probe, then resume from the index or cut the file into slices, transfer the slices and
  // complete the download.
  Result download();
  // One probe of `url`: its size, range support, Content-MD5 and redirect URL. True for a final
  // answer of 200.
  bool fetchFileInfo(const std::string& url, FileInfo& info);

  // Collects the transfers that ended: a slice whose transfer failed or ended short is FAILED
  // with one more failure, one that received its whole range COMPLETED, an open-ended one of
  // unknown size ENDED_UNVERIFIED; each is then released under the save policy.
  void checkDoneSlices();

  // True from start until the run's future is ready.
  bool running() const;
  // Tells the run to stop: sets `canceled` and `stop_event` and the state STOPPED. A run that
  // has not begun yet ends at once with CANCELED.
  void cancel();
  // Pause and resume act only while the run has its slice set. Paused transfers are held and
  // receive nothing until resume.
  void pause();
  void resume();
  int32_t state() const { return state_; }
  std::shared_future<Result> future() const { return future_; }

 private:
  static int ProbeProgress(void* handler, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // True once stop was called or a stop event is set.
  bool stopRequested() const;
  void setSliceManager(std::shared_ptr<SliceManager> slice_manager);
  void setMulti(CURLM* multi);
  // Ends a wait of the transfer loop, so that stop and pause take effect at once.
  void wakeUpLocked() const;
  // A 0-byte resource: the digest of empty content against a `hash_value` to check, as the
  // completion checks a partial file (HASH_VERIFY_NOT_PASS, CALCULATE_HASH_FAILED).
  Result checkEmptyContentHash() const;

  // The transfer phase: slice starts, the transfer loop and completion over one multi handle.
  Result transfer(const std::shared_ptr<SliceManager>& slice_manager);
  Result transferOn(CURLM* multi, const std::shared_ptr<SliceManager>& slice_manager);
  // Holds every transfer until resume or a stop.
  void holdWhilePaused(const SliceManager& slice_manager);
  // The slice to start next, if any; marks an open-ended slice of unknown size that has ended
  // COMPLETED once nothing else is left.
  std::shared_ptr<Slice> chooseSlice(const SliceManager& slice_manager) const;

  std::shared_future<Result> future_;
  Options* options_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  // The transfer phase's multi handle; set and cleared under the lock, so that cancel and pause
  // can wake the loop's wait.
  CURLM* multi_ = nullptr;
  // Made at the first probe and reused by the later probes of the run. Only the run's thread
  // touches it; a stop reaches a probe in progress through ProbeProgress.
  std::shared_ptr<ScopedCurl> probe_;
  std::atomic<bool> canceled_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int32_t> state_{STOPPED};
  // Orders the facade's control calls against the run's begin and end and its slice set.
  mutable std::mutex control_mutex_;
};

}  // namespace segdl
