#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "segdl/options.h"
#include "segdl/result.h"

namespace segdl {

// The segmented downloader: fetches one HTTP or HTTPS resource into one local file over several
// parallel transfers, with a partial file and an index file beside the target so that an
// interrupted download resumes. One download runs at a time; a facade runs any number one after
// another.
class Fetcher {
 public:
  Fetcher();
  // Stops a running download and waits until it has ended.
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Greatest number of parallel transfers: below 1 gives 1, 1 to 100 are taken, above 100 leave
  // the value as it was. Ignored while a download runs.
  void setThreadNum(int n);

  // Starts downloading `url` into `target_file_path` (UTF-8). The returned future becomes ready
  // with the result after `result_functor` (when set) was called with it, on a thread of the
  // downloader. A start is rejected, through both, with ALREADY_DOWNLOADING until the previous
  // download has fully ended, with INVALID_URL for an empty URL and with
  // INVALID_TARGET_FILE_PATH for a target path that fails GetFullTargetPath; a rejected start
  // changes nothing. An accepted start stores the URL without surrounding blanks, the full
  // target path and the three functions in the options.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor, ProgressFunctor progress_functor,
                                   SpeedFunctor speed_functor);
  // Stops the running download, if any, and waits until it has ended.
  void stop();
  // Hold and continue the transfers of a running download; both return at once and act only
  // once the download has its slices.
  void pause();
  void resume();
  // State of the current download: EntryHandler::STOPPED, DOWNLOADING or PAUSED.
  int32_t state() const;

  // The settings start does not carry. Change them only while no download runs.
  Options& options();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace segdl
