/*
 * Owns the downloader's Options and the current EntryHandler, both behind one mutex. Start
 * validates its input, fills the options and replaces the handler with a new one, then hands it
 * the address of the options that Impl owns. The control calls copy the handler pointer under the
 * lock and act on the copy outside it. Stop can therefore wait for a download to end without
 * holding the mutex. Rejected starts report their code from a separate async thread.
 */
#include "segdl/fetcher.h"

#include <mutex>

#include "segdl/entry_handler.h"
#include "segdl/paths.h"

namespace segdl {
namespace {

// Strips the byte 0x20 (only) from both ends.
std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  // For "  a b  ", first is 2 and the last non-blank is 4, so substr(2, 3) gives "a b". All blanks
  // give an empty string.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Delivers the code of a rejected start on a thread of its own.
std::shared_future<Result> Reject(Result code, ResultFunctor result_functor) {
  return std::async(std::launch::async,
                    [code, functor = std::move(result_functor)] {
                      // An empty functor is skipped, and the future still carries the code.
                      if (functor) functor(code);
                      return code;
                    })
      .share();
}

}  // namespace

struct Fetcher::Impl {
  Options options_;
  // The current run record; replaced by each accepted start.
  std::shared_ptr<EntryHandler> entry_;
  // Orders start, setThreadNum and the reading of `entry_` by the control calls.
  std::mutex mutex_;

  std::shared_ptr<EntryHandler> entry() {
    std::lock_guard lock(mutex_);
    return entry_;
  }
};

Fetcher::Fetcher() : impl_(std::make_unique<Impl>()) {}

// Ending the run here means the handler's threads finish before Impl and the options they point
// into are destroyed.
Fetcher::~Fetcher() { stop(); }

void Fetcher::setThreadNum(int n) {
  std::lock_guard lock(impl_->mutex_);
  // The count is frozen while a run is active. A value above 100 matches neither branch below and
  // keeps the old count.
  if (impl_->entry_ && impl_->entry_->running()) return;
  if (n < 1) {
    impl_->options_.thread_num = 1;
  } else if (n <= 100) {
    impl_->options_.thread_num = n;
  }
}

std::shared_future<Result> Fetcher::start(const std::string& url, const std::string& target_file_path,
                                          ResultFunctor result_functor, ProgressFunctor progress_functor,
                                          SpeedFunctor speed_functor) {
  std::lock_guard lock(impl_->mutex_);
  // A handler that has finished counts as not running, and it is simply replaced below.
  if (impl_->entry_ && impl_->entry_->running()) {
    return Reject(Result::ALREADY_DOWNLOADING, std::move(result_functor));
  }
  if (url.empty()) return Reject(Result::INVALID_URL, std::move(result_functor));
  std::string full_path;
  if (!GetFullTargetPath(target_file_path, full_path)) {
    return Reject(Result::INVALID_TARGET_FILE_PATH, std::move(result_functor));
  }

  Options& options = impl_->options_;
  options.url = TrimBlanks(url);
  options.target_file_path = full_path;
  options.result_functor = std::move(result_functor);
  options.progress_functor = std::move(progress_functor);
  options.speed_functor = std::move(speed_functor);
  impl_->entry_ = std::make_shared<EntryHandler>();
  // The handler keeps a pointer to Impl's options, so they must outlive it and stay unchanged
  // while it runs.
  return impl_->entry_->start(&options);
}

void Fetcher::stop() {
  const std::shared_ptr<EntryHandler> entry = impl_->entry();
  if (!entry) return;
  entry->cancel();
  // Waiting outside the lock leaves the mutex free while the download ends.
  entry->future().wait();
}

void Fetcher::pause() {
  if (const std::shared_ptr<EntryHandler> entry = impl_->entry()) entry->pause();
}

void Fetcher::resume() {
  if (const std::shared_ptr<EntryHandler> entry = impl_->entry()) entry->resume();
}

int32_t Fetcher::state() const {
  const std::shared_ptr<EntryHandler> entry = impl_->entry();
  // Before the first accepted start there is no handler, and the state reads as STOPPED.
  return entry ? entry->state() : EntryHandler::STOPPED;
}

Options& Fetcher::options() { return impl_->options_; }

}  // namespace segdl
