#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "segdl/event.h"
#include "segdl/result.h"
#include "segdl/verbose.h"

namespace segdl {

// How a file of known size is cut into slices (`Options::slice_policy`).
enum SlicePolicy : int32_t { AUTO = 0, FIXED_SIZE = 1, FIXED_NUM = 2 };

// When the finished file's digest is checked (`Options::hash_verify_policy`); any value other
// than the first two means never.
enum HashVerifyPolicy : int32_t { VERIFY_ALWAYS = 0, VERIFY_WHEN_SIZE_UNKNOWN = 1, VERIFY_NEVER = 2 };

// Which released slices keep their received bytes (`Options::uncompleted_slice_save_policy`); any
// value other than the first two keeps all.
enum SliceSavePolicy : int32_t { DISCARD_UNFINISHED = 0, DISCARD_FAILED = 1, KEEP_ALL = 2 };

using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedFunctor = std::function<void(int64_t bytes)>;

// The downloader's settings. `url`, `target_file_path` and the result, progress and speed
// functions are stored by Fetcher::start; the rest keep their defaults unless a caller sets them
// while no download runs.
struct Options {
  Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // An index whose stored redirect URL differs from the probed one is not resumed.
  bool check_redirect_url = true;
  // Resume only when the stored Content-MD5 equals the probed one; at completion, check the file
  // against the probed Content-MD5 when no `hash_value` is set.
  bool use_content_md5 = false;
  // The file-information probe is a HEAD request; false: a GET whose body is thrown away.
  bool fetch_file_info_head_method = true;
  // Greatest number of slices transferring at once.
  int32_t thread_num = 1;
  // Write-buffer bytes for the whole download, shared by the slices started together.
  int32_t disk_cache_size = 20971520;
  // Receive-speed limit in bytes per second for the whole download; -1: none.
  int32_t max_speed = -1;
  // A slice transfer slower than `min_speed` bytes per second for `min_speed_duration` seconds
  // is aborted; -1: no such limit (the stall limit below applies instead).
  int32_t min_speed = -1;
  int32_t min_speed_duration = 0;
  // An index written longer ago than this many seconds is not resumed; negative: no age limit.
  int32_t tmp_file_expired_time = -1;
  // Further probe attempts after a failed one.
  int32_t fetch_file_info_retry_times = 1;
  // Connect time-out of every transfer, in milliseconds.
  int32_t network_conn_timeout = 3000;
  // Total time-out of one probe attempt, in milliseconds, so that a server that never finishes
  // its answer costs an attempt, not the whole download. With the GET probe the body must
  // arrive within it too.
  int32_t fetch_file_info_timeout = 30000;
  // A failed slice is restarted while its failure count is below this.
  int32_t slice_max_failed_times = 3;
  int32_t slice_policy = AUTO;
  // Bytes per slice for FIXED_SIZE, number of slices for FIXED_NUM.
  int64_t slice_policy_value = 0;
  int32_t hash_verify_policy = VERIFY_ALWAYS;
  // Digest of `hash_value`: 0 MD5, 1 CRC32, 2 SHA1, 3 SHA256.
  int32_t hash_type = 0;
  // Expected digest of the finished file in hexadecimal, compared without regard to case.
  std::string hash_value;
  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  // Receives every log text of the downloader.
  VerboseFunctor verbose_functor;
  // Clear while a download runs; set when it ends or is told to stop.
  Event stop_event{true};
  // When present and set, stops the download like `stop_event`.
  Event* user_stop_event = nullptr;
  // The resource (trimmed of blanks) and the full path of the file to produce, as the last
  // accepted start stored them.
  std::string url;
  std::string target_file_path;
  // Extra request headers, sent in key order with the probe and with every slice.
  std::map<std::string, std::string> http_headers;
  // libcurl proxy string, used when not empty.
  std::string proxy;
  int32_t uncompleted_slice_save_policy = DISCARD_UNFINISHED;
  // CA bundle trusted beside the system store for HTTPS; defaults to ZERIVIVO_CA_FILE.
  std::string ca_file;
  // A transfer that receives nothing for this many seconds ends, so that no transfer waits for
  // ever on a silent server; applies whenever `min_speed` is -1.
  int32_t stall_timeout = 60;
};

}  // namespace segdl
