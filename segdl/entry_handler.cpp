/*
 * Runs one download on an async task and lets other threads cancel, pause and resume it. runTask
 * decides under control_mutex_ whether the run begins, calls download, then marks the end, drops
 * the progress and speed reports and the slice set, and calls result_functor. download probes the
 * URL with a reused easy handle and creates an empty file for a 0-byte resource. Otherwise it
 * resumes from the slice index or cuts new slices, then passes them to transfer. Control calls
 * take control_mutex_ and wake the multi handle's wait; stopRequested, polled by ProbeProgress,
 * lets a stop end a probe in progress.
 */
#include "segdl/entry_handler.h"

#include <chrono>

#include "segdl/files.h"
#include "segdl/hash.h"
#include "segdl/text.h"
#include "segdl/verbose.h"

namespace segdl {
namespace {

// Returns the full count so that libcurl takes the GET probe's body as consumed; a smaller count
// would end the transfer with an error.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Each header line goes to ReadHeaderLine, into the FileInfo passed as CURLOPT_HEADERDATA.
size_t ReadHeader(char* data, size_t size, size_t count, void* info) {
  ReadHeaderLine(*static_cast<FileInfo*>(info), std::string_view(data, size * count));
  return size * count;
}

}  // namespace

std::shared_future<Result> EntryHandler::start(Options* options) {
  options_ = options;
  // The facade keeps this record until the run has ended, so the task may refer to it.
  future_ = std::async(std::launch::async, [this] { return runTask(); }).share();
  return future_;
}

bool EntryHandler::running() const {
  // A record that was never started has no valid future, so it counts as not running.
  return future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void EntryHandler::cancel() {
  std::lock_guard lock(control_mutex_);
  // A cancel before start is ignored. After start but before runTask takes the lock, canceled_
  // makes the run end with CANCELED without downloading.
  if (!running()) return;
  canceled_ = true;
  // The stop event ends the wait in holdWhilePaused, and the wake-up ends a poll in progress.
  options_->stop_event.set();
  state_ = STOPPED;
  wakeUpLocked();
}

void EntryHandler::pause() {
  std::lock_guard lock(control_mutex_);
  // Pause does nothing while the probe runs, since the slice set is stored only after it.
  if (state_ != DOWNLOADING || !slice_manager_) return;
  paused_ = true;
  state_ = PAUSED;
  wakeUpLocked();
}

void EntryHandler::resume() {
  std::lock_guard lock(control_mutex_);
  if (state_ != PAUSED || !slice_manager_) return;
  // No wake-up is needed: holdWhilePaused sees paused_ cleared within its 50 ms wait.
  paused_ = false;
  state_ = DOWNLOADING;
}

bool EntryHandler::stopRequested() const {
  // Reads only atomics and events, without the lock, since libcurl's progress callback calls it on
  // the run's thread.
  return canceled_ || options_->stop_event.isSet() ||
         (options_->user_stop_event != nullptr && options_->user_stop_event->isSet());
}

void EntryHandler::setSliceManager(std::shared_ptr<SliceManager> slice_manager) {
  std::lock_guard lock(control_mutex_);
  slice_manager_ = std::move(slice_manager);
}

void EntryHandler::setMulti(CURLM* multi) {
  std::lock_guard lock(control_mutex_);
  multi_ = multi;
}

// The caller holds control_mutex_. multi_ is null outside the transfer phase, so nothing wakes a
// handle that was already cleaned up.
void EntryHandler::wakeUpLocked() const {
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

Result EntryHandler::runTask() {
  bool began = false;
  {
    std::lock_guard lock(control_mutex_);
    // The check is made under the lock. A cancel either came first, and the run ends as CANCELED,
    // or comes after state_ is DOWNLOADING and sets the stop event.
    if (!canceled_) {
      // Every run ends with the stop event set, so a new run clears what the previous one left.
      options_->stop_event.clear();
      paused_ = false;
      state_ = DOWNLOADING;
      began = true;
    }
  }
  const Result result = began ? download() : Result::CANCELED;
  {
    std::lock_guard lock(control_mutex_);
    options_->stop_event.set();
    state_ = STOPPED;
  }
  // The set stop event ends both reports; no report follows the result. Dropped outside the
  // lock, since a report may call the facade's pause or resume.
  speed_handler_.reset();
  progress_handler_.reset();
  {
    std::lock_guard lock(control_mutex_);
    if (slice_manager_) {
      // The slices go before the partial file is released, and the set is dropped under the lock
      // that pause and resume check.
      slice_manager_->slices.clear();
      slice_manager_->releasePartialFile();
      slice_manager_.reset();
    }
  }
  // result_functor runs on the task's thread before the future becomes ready.
  if (options_->result_functor) options_->result_functor(result);
  return result;
}

Result EntryHandler::download() {
  const VerboseFunctor& verbose = options_->verbose_functor;
  OutputVerbose(verbose, "URL: %s.\n", options_->url.c_str());
  OutputVerbose(verbose, "Thread number: %d.\n", options_->thread_num);
  OutputVerbose(verbose, "Disk Cache Size: %ld.\n", static_cast<long>(options_->disk_cache_size));
  OutputVerbose(verbose, "Target file path: %s.\n", options_->target_file_path.c_str());
  OutputVerbose(verbose, "Fetching file size...\n");

  FileInfo info;
  int32_t failed_attempts = 0;
  // Makes up to fetch_file_info_retry_times + 1 probes, with no pause between them: with 2, the
  // third failure returns FETCH_FILE_INFO_FAILED.
  while (!fetchFileInfo(options_->url, info)) {
    // A stopped probe is not tried again: the run ends as stopped.
    if (stopRequested()) return Result::CANCELED;
    OutputVerbose(verbose, "Fetching file size failed, retry...\n");
    if (++failed_attempts > options_->fetch_file_info_retry_times) {
      OutputVerbose(verbose, "Fetch file size failed.\n");
      return Result::FETCH_FILE_INFO_FAILED;
    }
  }
  OutputVerbose(verbose, "File size: %lld.\n", static_cast<long long>(info.content_length));

  // A 0-byte resource needs no slices: only an optional digest check, then an empty target file.
  if (info.content_length == 0) {
    if (const Result checked = checkEmptyContentHash(); checked != Result::SUCCESSED) return checked;
    return CreateFixedSizeFile(options_->target_file_path, 0) ? Result::SUCCESSED : Result::CREATE_TARGET_FILE_FAILED;
  }

  OutputVerbose(verbose, "Content MD5: %s.\n", info.content_md5.c_str());
  OutputVerbose(verbose, "Redirect URL: %s.\n", info.redirect_url.c_str());
  const std::shared_ptr<SliceManager> slice_manager = SliceManager::create(options_, info.redirect_url);
  setSliceManager(slice_manager);

  // A loaded index resumes an earlier run. Otherwise the probed size and digest are stored, and
  // new slices are cut according to the server's range support.
  if (slice_manager->loadIndex(info.content_length, info.content_md5) != Result::SUCCESSED) {
    slice_manager->file_size = info.content_length;
    slice_manager->content_md5 = info.content_md5;
    const Result cut = slice_manager->makeSlices(info.accept_ranges);
    if (cut != Result::SUCCESSED) return cut;
  }

  // When verify reports every slice downloaded, no transfer is made.
  if (slice_manager->verify(false) == Result::SUCCESSED) {
    OutputVerbose(verbose, "All of slices have been downloaded.\n");
    // The kept partial file may have failed its digest in an earlier run, or joined bytes of two
    // versions of the resource: a hash given to check is checked here as after a transfer.
    return slice_manager->finish(!options_->hash_value.empty(), nullptr);
  }
  return transfer(slice_manager);
}

Result EntryHandler::checkEmptyContentHash() const {
  const Options& options = *options_;
  // The size is known, so only the policy that always checks asks for a digest.
  if (options.hash_value.empty() || options.hash_verify_policy != VERIFY_ALWAYS) return Result::SUCCESSED;
  const VerboseFunctor& verbose = options.verbose_functor;
  std::string digest;
  // /dev/null reads as empty content.
  if (GetFileHash(options.hash_type, "/dev/null", options, digest) != Result::SUCCESSED) {
    OutputVerbose(verbose, "Calculate empty content hash failed.\n");
    return Result::CALCULATE_HASH_FAILED;
  }
  OutputVerbose(verbose, "Empty content hash: %s.\n", digest.c_str());
  if (!IEquals(digest, options.hash_value)) {
    OutputVerbose(verbose, "Hash check not pass.\n");
    return Result::HASH_VERIFY_NOT_PASS;
  }
  OutputVerbose(verbose, "Hash check passed.\n");
  return Result::SUCCESSED;
}

int EntryHandler::ProbeProgress(void* handler, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the probe, so fetchFileInfo fails and download's loop,
  // seeing the stop, returns CANCELED.
  return static_cast<const EntryHandler*>(handler)->stopRequested() ? 1 : 0;
}

bool EntryHandler::fetchFileInfo(const std::string& url, FileInfo& info) {
  if (options_ == nullptr) return false;
  if (!probe_) probe_ = std::make_shared<ScopedCurl>();
  CURL* curl = probe_->get();
  if (curl == nullptr) return false;
  // The reset clears the options of an earlier probe, such as its header list, before the new ones
  // are set.
  curl_easy_reset(curl);
  const VerboseFunctor& verbose = options_->verbose_functor;

  SetCurlOption(curl, CURLOPT_VERBOSE, 0L, verbose, "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)");
  SetCurlOption(curl, CURLOPT_NOSIGNAL, 1L, verbose, "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)");
  SetCurlOption(curl, CURLOPT_URL, url.c_str(), verbose, "curl_easy_setopt(curl, CURLOPT_URL, url.c_str())");
  if (options_->fetch_file_info_head_method) {
    SetCurlOption(curl, CURLOPT_NOBODY, 1L, verbose, "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)");
  } else {
    SetCurlOption(curl, CURLOPT_NOBODY, 0L, verbose, "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)");
  }
  SetCurlOption(curl, CURLOPT_FOLLOWLOCATION, 1L, verbose, "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)");
  // The redirect rule is taken from the URL given here, not from a redirect target.
  SetTransportOptions(curl, *options_, url);
  SetCurlOption(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_->fetch_file_info_timeout), verbose,
                "curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options_->fetch_file_info_timeout)");
  SetCurlOption(curl, CURLOPT_WRITEFUNCTION, &DiscardBody, verbose,
                "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback)");
  SetCurlOption(curl, CURLOPT_HEADERFUNCTION, &ReadHeader, verbose,
                "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback)");
  SetCurlOption(curl, CURLOPT_HEADERDATA, static_cast<void*>(&info), verbose,
                "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo)");
  SetCurlOption(curl, CURLOPT_NOPROGRESS, 0L, verbose, "curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)");
  SetCurlOption(curl, CURLOPT_XFERINFOFUNCTION, &EntryHandler::ProbeProgress, verbose,
                "curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProbeProgress)");
  SetCurlOption(curl, CURLOPT_XFERINFODATA, static_cast<void*>(this), verbose,
                "curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this)");
  if (!options_->proxy.empty()) {
    SetCurlOption(curl, CURLOPT_PROXY, options_->proxy.c_str(), verbose,
                  "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str())");
  }
  // The header list must live until the perform ends; it is freed right after it, also on failure.
  curl_slist* header_chunk = nullptr;
  if (!options_->http_headers.empty()) {
    for (const auto& [name, value] : options_->http_headers) {
      header_chunk = curl_slist_append(header_chunk, (name + ": " + value).c_str());
    }
    SetCurlOption(curl, CURLOPT_HTTPHEADER, header_chunk, verbose,
                  "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk)");
  }

  const CURLcode performed = curl_easy_perform(curl);
  curl_slist_free_all(header_chunk);
  if (performed != CURLE_OK) {
    OutputVerbose(verbose, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(performed),
                  curl_easy_strerror(performed));
    return false;
  }
  const char* redirect = nullptr;
  // redirect_url keeps its value when libcurl reports no redirect.
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    info.redirect_url = redirect;
  }
  long code = 0;
  const CURLcode got = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (got != CURLE_OK) {
    OutputVerbose(verbose, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(got),
                  curl_easy_strerror(got));
    return false;
  }
  // Only codes 200 and 350 count as an answer; any other code is logged and the probe fails.
  if (code == 200 || code == 350) return true;
  OutputVerbose(verbose, "HTTP response code error, code: %ld.\n", code);
  return false;
}

}  // namespace segdl
