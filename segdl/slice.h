#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "segdl/result.h"
#include "segdl/verbose.h"

namespace segdl {

class SliceManager;

// One byte range of the resource, transferred by its own libcurl transfer and written at its own
// offsets into the partial file, through a write buffer.
class Slice {
 public:
  enum Status : int32_t {
    IDLE = 0,
    PICKED = 1,
    DOWNLOADING = 2,
    FAILED = 3,
    COMPLETED = 4,
    ENDED_UNVERIFIED = 5,
  };

  // `end` -1 makes an open-ended slice (to the end of the resource). The slice starts COMPLETED
  // when `capacity` already covers its range, else IDLE.
  Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
        const std::shared_ptr<SliceManager>& slice_manager);
  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // Bytes of the range already in the partial file, counted from begin().
  int64_t capacity() const { return capacity_; }
  // Bytes waiting in the write buffer.
  int64_t buffered() const { return buffered_; }
  // Bytes received so far: in the file plus in the write buffer. Read under the lock, so a
  // buffer being written to the file is counted once, never in neither place.
  int64_t received() const;
  int32_t status() const { return status_; }
  void setStatus(int32_t status) { status_ = status; }
  int32_t failures() const { return failures_; }
  void addFailure() { ++failures_; }
  // The transfer while the slice is started; the run matches finished transfers by it.
  CURL* curl() const { return curl_; }

  // Starts the transfer of the rest of the range on `multi` with a write buffer of
  // `buffer_bytes` (0: unbuffered) and a receive limit of `max_speed` bytes per second
  // (0 or less: none). Only a 206 answer whose Content-Range is exactly the rest of the range
  // (for an open-ended slice from offset 0, also a 200 answer) is written to the file.
  Result start(CURLM* multi, int64_t buffer_bytes, int64_t max_speed);
  // Takes received bytes: buffers them or writes them at begin() + capacity(). False when they
  // could not all be kept, or when they would reach beyond the slice's range (for an open-ended
  // slice of known size, beyond the end of the file).
  bool onBody(const char* data, int64_t length);
  // Writes the buffered bytes to the partial file.
  bool flushToDisk();
  void freeBuffer();
  // Releases the transfer (removing it from `multi` when given) and applies the save policy:
  // the slice's bytes are discarded or its buffer is written. FLUSH_TMP_FILE_FAILED when that
  // write fails.
  Result stop(CURLM* multi);

 private:
  static size_t WriteBody(char* data, size_t size, size_t count, void* slice);
  // Whether the answer whose body is arriving is the one this slice asked for.
  bool acceptsAnswer();
  bool writeBufferLocked();
  void releaseTransfer();
  VerboseFunctor verbose() const;

  const int32_t index_;
  const int64_t begin_;
  const int64_t end_;
  std::atomic<int64_t> capacity_;
  CURL* curl_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  int64_t buffer_size_ = 0;
  std::atomic<int64_t> buffered_{0};
  std::unique_ptr<char[]> buffer_;
  std::atomic<int32_t> status_;
  int32_t failures_ = 0;
  // The slice set owns its slices, so the slice only refers back to it.
  std::weak_ptr<SliceManager> slice_manager_;
  mutable std::mutex lock_;
  // The offset the current transfer asked for, and whether its answer was checked and accepted.
  int64_t requested_from_ = 0;
  bool answer_checked_ = false;
  bool answer_accepted_ = false;
};

}  // namespace segdl
