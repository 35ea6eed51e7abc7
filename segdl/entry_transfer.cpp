// The transfer phase of a run: slice starts, the transfer loop over one libcurl multi handle with
// restarts of failed slices, pause and stop, and completion.

#include <algorithm>
#include <chrono>

#include "segdl/entry_handler.h"
#include "segdl/verbose.h"

namespace segdl {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the transfer loop writes the buffers and the index, so that an interruption loses
// at most this much work.
constexpr auto kIndexInterval = std::chrono::milliseconds(10000);
// The longest wait for transfer activity. libcurl shortens it to its own time-outs, and stop and
// pause wake it at once; only a set `user_stop_event` waits for its end.
constexpr int kPollWaitMs = 1000;
constexpr int64_t kPauseWaitMs = 50;

// Bytes a slice must hold to be complete; -1 for an open-ended slice of unknown size. An
// open-ended slice of known size (a server that does not take ranges) must reach the end of
// the file, like a ranged one.
int64_t ExpectedLength(const Slice& slice, int64_t file_size) {
  if (slice.end() != -1) return slice.end() - slice.begin() + 1;
  return file_size == -1 ? -1 : file_size - slice.begin();
}

std::shared_ptr<Slice> FirstWithStatus(const SliceManager& manager, int32_t status) {
  for (const auto& slice : manager.slices) {
    if (slice->status() == status) return slice;
  }
  return nullptr;
}

bool HasTransfer(const SliceManager& manager) {
  return std::any_of(manager.slices.begin(), manager.slices.end(),
                     [](const auto& slice) { return slice->curl() != nullptr; });
}

}  // namespace

Result EntryHandler::transfer(const std::shared_ptr<SliceManager>& slice_manager) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    OutputVerbose(options_->verbose_functor, "curl_multi_init failed.\n");
    return Result::INIT_CURL_MULTI_FAILED;
  }
  // One connection per slice, also where HTTP/2 could carry them all over one.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  setMulti(multi);
  const Result result = transferOn(multi, slice_manager);
  // Every slice has released its transfer by now.
  setMulti(nullptr);
  curl_multi_cleanup(multi);
  return result;
}

Result EntryHandler::transferOn(CURLM* multi, const std::shared_ptr<SliceManager>& slice_manager) {
  const Options& options = *options_;
  const VerboseFunctor& verbose = options.verbose_functor;
  SliceManager& manager = *slice_manager;

  // The slices started together share the write buffer and the speed limit.
  const int64_t waiting = std::count_if(manager.slices.begin(), manager.slices.end(), [&](const auto& slice) {
    return slice->status() == Slice::IDLE &&
           (slice->end() == -1 || slice->received() < ExpectedLength(*slice, manager.file_size));
  });
  const int64_t together = std::min<int64_t>(options.thread_num, waiting);
  const int64_t cache_share = together > 0 ? options.disk_cache_size / together : options.disk_cache_size;
  const int64_t speed_share =
      options.max_speed == -1 ? -1 : (together > 0 ? options.max_speed / together : options.max_speed);
  OutputVerbose(verbose, "Disk cache per slice: %lld.\n", static_cast<long long>(cache_share));
  OutputVerbose(verbose, "Max speed per slice: %lld.\n", static_cast<long long>(speed_share));
  if (options.thread_num < 1) {
    OutputVerbose(verbose, "No available slice.\n");
    return Result::UNKNOWN_ERROR;
  }

  int32_t started = 0;
  for (int32_t i = 0; i < options.thread_num; ++i) {
    const std::shared_ptr<Slice> slice = FirstWithStatus(manager, Slice::IDLE);
    if (!slice) break;
    slice->setStatus(Slice::PICKED);
    const Result result = slice->start(multi, cache_share, speed_share);
    if (result != Result::SUCCESSED) {
      OutputVerbose(verbose, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultText(result));
      for (const auto& other : manager.slices) {
        if (other->curl() != nullptr) other->stop(multi);
      }
      return result;
    }
    OutputVerbose(verbose, "Slice<%d> start downloading.\n", slice->index());
    ++started;
  }
  if (started == 0) {
    OutputVerbose(verbose, "No available slice.\n");
    return Result::UNKNOWN_ERROR;
  }

  if (options.progress_functor) progress_handler_ = std::make_shared<ProgressHandler>(options_, slice_manager);
  if (options.speed_functor) {
    speed_handler_ = std::make_shared<SpeedHandler>(manager.downloadedBytes(), options_, slice_manager);
  }

  int running = 0;
  curl_multi_perform(multi, &running);
  OutputVerbose(verbose, "Start downloading.\n");
  SteadyClock::time_point last_index = SteadyClock::now();
  // A transfer that ended within the last step still holds its handle until it is collected.
  while (running > 0 || paused_ || HasTransfer(manager)) {
    if (paused_) holdWhilePaused(manager);
    if (stopRequested()) break;
    if (SteadyClock::now() - last_index >= kIndexInterval) {
      manager.flushAll();
      manager.writeIndex();
      last_index = SteadyClock::now();
    }
    const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, kPollWaitMs, nullptr);
    if (polled != CURLM_OK) {
      OutputVerbose(verbose, "curl_multi_poll failed, code: %ld(%s).\n", static_cast<long>(polled),
                    curl_multi_strerror(polled));
      break;
    }
    curl_multi_perform(multi, &running);
    if (running >= options.thread_num) continue;

    checkDoneSlices();
    const std::shared_ptr<Slice> slice = chooseSlice(manager);
    if (!slice) continue;
    slice->setStatus(Slice::PICKED);
    const Result result = slice->start(multi, options.disk_cache_size / (running + 1),
                                       options.max_speed == -1 ? -1 : options.max_speed / (running + 1));
    if (running > 0) continue;
    if (result != Result::SUCCESSED) {
      // Nothing runs: go on, so that the slice is tried again.
      running = 1;
      OutputVerbose(verbose, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultText(result));
    } else {
      curl_multi_perform(multi, &running);
      OutputVerbose(verbose, "Slice<%d> start downloading.\n", slice->index());
    }
  }
  // Transfers that ended in the last step keep what they received.
  checkDoneSlices();

  OutputVerbose(verbose, "Downloading end.\n");
  const Result finished = manager.finish(true, multi);
  if (finished == Result::SUCCESSED) {
    OutputVerbose(verbose, "All success!\n");
    return Result::SUCCESSED;
  }
  if (canceled_ || (options.user_stop_event != nullptr && options.user_stop_event->isSet())) return Result::CANCELED;
  return finished;
}

void EntryHandler::holdWhilePaused(const SliceManager& manager) {
  // libcurl leaves paused transfers out of its low-speed rule, so a long pause does not end them.
  for (const auto& slice : manager.slices) {
    if (slice->curl() != nullptr) curl_easy_pause(slice->curl(), CURLPAUSE_ALL);
  }
  while (paused_ && !options_->stop_event.wait(kPauseWaitMs) &&
         !(options_->user_stop_event != nullptr && options_->user_stop_event->isSet())) {
  }
  for (const auto& slice : manager.slices) {
    if (slice->curl() != nullptr) curl_easy_pause(slice->curl(), CURLPAUSE_CONT);
  }
}

std::shared_ptr<Slice> EntryHandler::chooseSlice(const SliceManager& manager) const {
  if (std::shared_ptr<Slice> idle = FirstWithStatus(manager, Slice::IDLE)) return idle;
  // A failed slice with retries left, also behind one that has used up its retries.
  for (const auto& slice : manager.slices) {
    if (slice->status() == Slice::FAILED && slice->failures() < options_->slice_max_failed_times) {
      OutputVerbose(options_->verbose_functor, "Re-download slice<%d>.\n", slice->index());
      return slice;
    }
  }
  for (const auto& slice : manager.slices) {
    if (slice->status() == Slice::DOWNLOADING) return nullptr;
  }
  // Only an open-ended slice of unknown size ends unverified: nothing tells whether it has
  // everything, so it is accepted; completion then reports NOT_CLEARLY_RESULT unless a digest
  // decides.
  if (std::shared_ptr<Slice> ended = FirstWithStatus(manager, Slice::ENDED_UNVERIFIED)) {
    ended->setStatus(Slice::COMPLETED);
  }
  return nullptr;
}

void EntryHandler::checkDoneSlices() {
  if (multi_ == nullptr || !slice_manager_) return;
  const VerboseFunctor& verbose = options_->verbose_functor;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = std::find_if(slice_manager_->slices.begin(), slice_manager_->slices.end(),
                                    [&](const auto& slice) { return slice->curl() == message->easy_handle; });
    if (found == slice_manager_->slices.end()) continue;
    Slice& slice = **found;
    const CURLcode code = message->data.result;
    if (code != CURLE_OK) {
      OutputVerbose(verbose, "Slice<%d> download failed %ld(%s).\n", slice.index(), static_cast<long>(code),
                    curl_easy_strerror(code));
      slice.setStatus(Slice::FAILED);
      slice.addFailure();
    } else {
      const int64_t expected = ExpectedLength(slice, slice_manager_->file_size);
      if (expected == -1) {
        slice.setStatus(Slice::ENDED_UNVERIFIED);
      } else if (slice.received() == expected) {
        slice.setStatus(Slice::COMPLETED);
      } else {
        slice.setStatus(Slice::FAILED);
        slice.addFailure();
      }
    }
    // Releasing the transfer invalidates `message`.
    slice.stop(multi_);
  }
}

}  // namespace segdl
