#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "segdl/options.h"
#include "segdl/result.h"
#include "segdl/slice.h"
#include "segdl/target_file.h"

namespace segdl {

// The slice set of one download: the slices, the partial file (`target_file_path` + ".temp")
// and the index file (`target_file_path` + ".segindex") that lets an interrupted download resume.
class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  // A slice set with `file_size` 0, no Content-MD5, no slices and no partial file, for the
  // download `options` describe.
  static std::shared_ptr<SliceManager> create(const Options* options, const std::string& redirect_url);

  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  const Options* options() const { return options_; }
  const std::string& indexFilePath() const { return index_file_path_; }
  const std::string& partialFilePath() const { return partial_file_path_; }
  std::shared_ptr<TargetFile> partialFile() const { return partial_file_; }
  void releasePartialFile() { partial_file_.reset(); }

  // Creates the partial file at `file_size` (empty when the size is unknown) and cuts the file
  // into slices by the slice policy; one open-ended slice when the size is unknown or the server
  // does not take ranges. CREATE_TARGET_FILE_FAILED when the partial file cannot be made.
  Result makeSlices(bool accept_ranges);
  // Writes every slice's buffered bytes; true when all were written.
  bool flushAll();
  // Bytes received so far: capacity plus buffered bytes of every slice.
  int64_t downloadedBytes() const;
  // Logs the slice table.
  void dumpSlices() const;

  // Records the slices' progress in the index file: written to a fresh temporary name in the
  // same folder, flushed and renamed over the index.
  bool writeIndex();
  // Takes the slices from the index file when the download can resume from it: the index must
  // be well-formed, recent enough, for the same URL, redirect URL, size (and Content-MD5 when
  // asked), its slices must cover the file exactly, and this download's own partial file must
  // exist with the probed size. Any other result means a fresh start.
  Result loadIndex(int64_t probed_file_size, const std::string& probed_content_md5);

  // Checks the download: with a known size the slices' bytes must add up to it
  // (SLICE_DOWNLOAD_FAILED), else the result is NOT_CLEARLY_RESULT unless a digest decides.
  // With `check_hash`, when the hash policy asks for it, the partial file's digest is compared
  // with `hash_value` (by `hash_type`), or without one, when `use_content_md5` is set, its MD5
  // with the probed Content-MD5: HASH_VERIFY_NOT_PASS when they differ, CALCULATE_HASH_FAILED
  // when the digest cannot be computed or a stop cut it short.
  Result verify(bool check_hash);
  // Completes the download: releases every slice (removing its transfer from `multi` when given)
  // under the save policy, writes the index, verifies, then moves the partial file over the
  // target and removes the index. Any failure leaves the partial file and the index for a later
  // resume.
  Result finish(bool check_hash, CURLM* multi);

  // Redirect URL reported by the probe; may be empty.
  std::string redirect_url;
  // Size of the resource; -1 unknown.
  int64_t file_size = 0;
  // Content-MD5 header value reported by the probe; may be empty.
  std::string content_md5;
  // In index order.
  std::vector<std::shared_ptr<Slice>> slices;

 private:
  SliceManager(const Options* options, std::string redirect_url);

  std::string index_file_path_;
  std::string partial_file_path_;
  std::shared_ptr<TargetFile> partial_file_;
  const Options* options_;
};

}  // namespace segdl
