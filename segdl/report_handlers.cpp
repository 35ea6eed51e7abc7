/*
 * Two background loops report on a running download. ProgressHandler sends the total and received
 * bytes every 500 ms, and SpeedHandler sends the bytes gained each second. Both loops end once a
 * stop event is set, and their destructors wait for that.
 */
#include "segdl/report_handlers.h"

namespace segdl {
namespace {

constexpr int64_t kProgressIntervalMs = 500;
constexpr int64_t kSpeedIntervalMs = 1000;

// Waits one interval; true when the download was told to end meanwhile.
bool WaitEnds(const Options& options, int64_t interval_ms) {
  if (options.stop_event.wait(interval_ms)) return true;
  // The user event is only polled when an interval ends, so it is noticed up to one interval late.
  return options.user_stop_event != nullptr && options.user_stop_event->isSet();
}

}  // namespace

ProgressHandler::ProgressHandler(const Options* options, std::shared_ptr<SliceManager> slice_manager)
    : options_(options), slice_manager_(std::move(slice_manager)) {
  // Without options or a slice manager no thread starts, and the destructor returns at once.
  if (options_ != nullptr && slice_manager_) task_ = std::async(std::launch::async, [this] { run(); });
}

ProgressHandler::~ProgressHandler() {
  if (task_.valid()) task_.wait();
}

void ProgressHandler::run() const {
  while (!WaitEnds(*options_, kProgressIntervalMs)) {
    if (options_->progress_functor) {
      options_->progress_functor(slice_manager_->file_size, slice_manager_->downloadedBytes());
    }
  }
}

SpeedHandler::SpeedHandler(int64_t downloaded, const Options* options, std::shared_ptr<SliceManager> slice_manager)
    : last_reported_(downloaded), options_(options), slice_manager_(std::move(slice_manager)) {
  if (options_ != nullptr && slice_manager_) task_ = std::async(std::launch::async, [this] { run(); });
}

SpeedHandler::~SpeedHandler() {
  if (task_.valid()) task_.wait();
}

void SpeedHandler::run() {
  while (!WaitEnds(*options_, kSpeedIntervalMs)) {
    const int64_t total = slice_manager_->downloadedBytes();
    // When the total drops, the baseline is kept, so the next report measures from the older,
    // higher value.
    if (total < last_reported_) continue;
    if (options_->speed_functor) options_->speed_functor(total - last_reported_);
    last_reported_ = total;
  }
}

}  // namespace segdl
