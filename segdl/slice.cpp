/*
 * Runs one slice's HTTP range transfer. start sets up a libcurl easy handle for the rest of the
 * slice's range and adds it to the caller's multi handle. libcurl then feeds body bytes to
 * WriteBody, which checks once per transfer that the answer is the requested range and passes the
 * bytes to onBody. onBody either buffers them or writes them into the partial file at begin +
 * capacity. flushToDisk and stop move buffered bytes to the file, and stop also applies the save
 * policy. The manager, options and partial file are reached through a weak pointer that is locked
 * on each use, and lock_ guards the byte counters.
 */
#include "segdl/slice.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/curl/curl_global.h"
#include "segdl/curl_common.h"
#include "segdl/slice_manager.h"
#include "segdl/verbose.h"

namespace segdl {
namespace {

// The three numbers of a Content-Range header; every field stays -1 until it is parsed.
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;  // -1: "*"
};

// Reads leading digits and consumes them from `text`. A sign, no digits or an overflow
// (errc::result_out_of_range) gives false. For example, "100-199/1000" yields 100 and leaves
// "-199/1000".
bool ParseNumber(std::string_view& text, int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value < 0) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// "bytes <first>-<last>/<total or *>"
bool ParseContentRange(std::string_view text, ContentRange& range) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  if (!ParseNumber(text, range.first) || text.empty() || text.front() != '-') return false;
  text.remove_prefix(1);
  if (!ParseNumber(text, range.last) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (text == "*") return true;
  return ParseNumber(text, range.total) && text.empty();
}

}  // namespace

// For example, begin 0, end 99, capacity 100 starts COMPLETED. An open-ended slice (end -1) always
// starts IDLE, because its size is not known here.
Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
             const std::shared_ptr<SliceManager>& slice_manager)
    : index_(index),
      begin_(begin),
      end_(end),
      capacity_(capacity),
      status_(end != -1 && end - begin + 1 == capacity ? COMPLETED : IDLE),
      slice_manager_(slice_manager) {}

// Only frees the handle and the header list; stop(multi) is the path that first takes the handle
// out of a multi handle.
Slice::~Slice() { releaseTransfer(); }

// Returns a copy of the functor, or an empty one when the manager is gone or has no options, so
// logging from callbacks needs no further checks.
VerboseFunctor Slice::verbose() const {
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  return manager && manager->options() != nullptr ? manager->options()->verbose_functor : VerboseFunctor();
}

void Slice::releaseTransfer() {
  if (header_chunk_ != nullptr) curl_slist_free_all(header_chunk_);
  header_chunk_ = nullptr;
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  curl_ = nullptr;
}

Result Slice::start(CURLM* multi, int64_t buffer_bytes, int64_t max_speed) {
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  if (!manager || manager->options() == nullptr) return Result::UNKNOWN_ERROR;
  const Options& options = *manager->options();
  const VerboseFunctor& verbose = options.verbose_functor;

  // Freeing any previous handle and header list first lets the same slice be started again for a
  // retry.
  releaseTransfer();
  status_ = DOWNLOADING;
  buffered_ = 0;
  // A negative buffer size counts as 0. If the nothrow allocation fails, the slice falls back to
  // unbuffered writes instead of failing.
  buffer_size_ = buffer_bytes > 0 ? buffer_bytes : 0;
  buffer_.reset(buffer_size_ > 0 ? new (std::nothrow) char[static_cast<size_t>(buffer_size_)] : nullptr);
  if (!buffer_) buffer_size_ = 0;

  http::EnsureCurlGlobal();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    OutputVerbose(verbose, "curl_easy_init failed.\n");
    // A failed start keeps no buffer memory, and the slice is marked FAILED.
    freeBuffer();
    status_ = FAILED;
    return Result::INIT_CURL_FAILED;
  }

  // Once the manager has recorded a redirect target, every slice asks that address directly.
  const std::string& url = manager->redirect_url.empty() ? options.url : manager->redirect_url;
  SetCurlOption(curl_, CURLOPT_VERBOSE, 0L, verbose, "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L)");
  SetCurlOption(curl_, CURLOPT_URL, url.c_str(), verbose,
                "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? "
                "redirect_url.c_str() : url.c_str()))");
  if (!options.proxy.empty()) {
    SetCurlOption(curl_, CURLOPT_PROXY, options.proxy.c_str(), verbose,
                  "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str())");
  }
  // With NOSIGNAL, libcurl does not use signals for its time-outs, which matters when transfers
  // run on threads.
  SetCurlOption(curl_, CURLOPT_NOSIGNAL, 1L, verbose, "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L)");
  SetCurlOption(curl_, CURLOPT_FOLLOWLOCATION, 1L, verbose,
                "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L)");
  SetTransportOptions(curl_, options, url);
  SetCurlOption(curl_, CURLOPT_NOPROGRESS, 1L, verbose, "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L)");
  if (max_speed > 0) {
    SetCurlOption(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed), verbose,
                  "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed)");
  }
  SetCurlOption(curl_, CURLOPT_FORBID_REUSE, 0L, verbose, "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L)");
  // WriteBody is static and finds the slice through WRITEDATA = this, so the slice must outlive
  // its handle; stop and the destructor release the handle.
  SetCurlOption(curl_, CURLOPT_WRITEFUNCTION, &Slice::WriteBody, verbose,
                "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback)");
  SetCurlOption(curl_, CURLOPT_WRITEDATA, static_cast<void*>(this), verbose,
                "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this)");
  // libcurl does not copy the CURLOPT_HTTPHEADER list, so it is kept in header_chunk_ until
  // releaseTransfer frees it.
  if (!options.http_headers.empty()) {
    for (const auto& [name, value] : options.http_headers) {
      header_chunk_ = curl_slist_append(header_chunk_, (name + ": " + value).c_str());
    }
    SetCurlOption(curl_, CURLOPT_HTTPHEADER, header_chunk_, verbose,
                  "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_)");
  }

  // The request resumes after the bytes already kept. For example, begin 1000, capacity 200, end
  // 1999 asks for "1200-1999". Clearing the flags makes the new answer be checked again.
  requested_from_ = begin_ + capacity_;
  answer_checked_ = false;
  answer_accepted_ = false;
  CURLcode range_code;
  // An open-ended slice has no last byte, so it uses RESUME_FROM_LARGE, which asks from an offset
  // to the end.
  if (end_ == -1) {
    range_code = curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(requested_from_));
    OutputVerbose(verbose, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(requested_from_));
    if (range_code != CURLE_OK) {
      OutputVerbose(verbose, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(range_code),
                    curl_easy_strerror(range_code));
    }
  } else {
    const std::string range = std::to_string(requested_from_) + "-" + std::to_string(end_);
    range_code = curl_easy_setopt(curl_, CURLOPT_RANGE, range.c_str());
    OutputVerbose(verbose, "Slice<%d>, Range: %s.\n", index_, range.c_str());
    if (range_code != CURLE_OK) {
      OutputVerbose(verbose, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(range_code),
                    curl_easy_strerror(range_code));
    }
  }
  // Without its range set, the transfer would fetch the wrong bytes, so the slice is torn down and
  // marked FAILED.
  if (range_code != CURLE_OK) {
    releaseTransfer();
    freeBuffer();
    status_ = FAILED;
    return Result::SET_CURL_OPTION_FAILED;
  }

  // When the multi handle refuses the transfer, it is torn down the same way as a refused range.
  const CURLMcode added = curl_multi_add_handle(multi, curl_);
  if (added != CURLM_OK) {
    OutputVerbose(verbose, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(added),
                  curl_multi_strerror(added));
    releaseTransfer();
    freeBuffer();
    status_ = FAILED;
    return Result::ADD_CURL_HANDLE_FAILED;
  }
  return Result::SUCCESSED;
}

// Decided at the first body chunk and cached for the rest of the transfer. For example, for
// 1200-1999 of a 5000-byte file, a 206 with "bytes 1200-1999/5000" is accepted, but a 200 carrying
// the whole file is refused, because writing it at 1200 would misplace every byte. A total of "*"
// stays -1 and fails when the size is known.
bool Slice::acceptsAnswer() {
  if (answer_checked_) return answer_accepted_;
  answer_checked_ = true;
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  curl_header* header = nullptr;
  ContentRange range;
  // Request index -1 reads the header of the last request, that is, after any redirects have been
  // followed.
  const bool has_range = curl_easy_header(curl_, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
                         ParseContentRange(header->value, range);
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  const int64_t file_size = manager ? manager->file_size : -1;
  const bool range_matches = has_range && range.first == requested_from_ &&
                             (end_ == -1 || range.last == end_) &&
                             (file_size == -1 || range.total == file_size);
  answer_accepted_ = (status == 206 && range_matches) || (status == 200 && end_ == -1 && requested_from_ == 0);
  if (!answer_accepted_) {
    OutputVerbose(verbose(), "Slice<%d> unexpected answer: %ld, Content-Range: %s.\n",
                  index_, status, header != nullptr ? header->value : "");
  }
  return answer_accepted_;
}

// Returning less than `length` makes libcurl abort the transfer with a write error, so a refused
// answer or a failed write ends this slice's transfer.
size_t Slice::WriteBody(char* data, size_t size, size_t count, void* user_data) {
  auto* slice = static_cast<Slice*>(user_data);
  const size_t length = size * count;
  if (!slice->acceptsAnswer()) return 0;
  return slice->onBody(data, static_cast<int64_t>(length)) ? length : 0;
}

// Writes the buffered bytes at begin + capacity; true when all of them were written.
bool Slice::writeBufferLocked() {
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  const std::shared_ptr<TargetFile> file = manager ? manager->partialFile() : nullptr;
  const int64_t count = buffered_.exchange(0);
  int64_t written = 0;
  if (file && count >= 1) {
    written = file->write(begin_ + capacity_, buffer_.get(), count);
    capacity_ += written;
  }
  // With no partial file this is false even when nothing was buffered.
  return file && written == count;
}

// The lock keeps a concurrent writeBufferLocked from moving bytes between the two counters while
// they are summed.
int64_t Slice::received() const {
  std::lock_guard lock(lock_);
  return capacity_ + buffered_;
}

// Holding lock_ for the whole call keeps received(), flushToDisk and stop from seeing the counters
// half updated.
bool Slice::onBody(const char* data, int64_t length) {
  std::lock_guard lock(lock_);
  // A null or empty chunk is accepted and has no effect.
  if (data == nullptr || length <= 0) return true;
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  const std::shared_ptr<TargetFile> file = manager ? manager->partialFile() : nullptr;
  if (!file) return false;
  // An open-ended slice of known size ends where the file ends.
  const int64_t room = end_ != -1 ? end_ - begin_ + 1 : (manager->file_size != -1 ? manager->file_size - begin_ : -1);
  if (room != -1 && capacity_ + buffered_ + length > room) {
    OutputVerbose(verbose(), "Slice<%d> received more than its range.\n", index_);
    return false;
  }
  // A chunk that fits in the remaining buffer space is appended. Otherwise the buffer is flushed,
  // then the chunk is copied into the empty buffer if it fits, or written straight to the file if
  // it is larger. For example, with a 64 KiB buffer holding 60 KiB, an 8 KiB chunk flushes the 60
  // KiB and is then buffered.
  if (buffer_size_ > 0) {
    if (buffer_size_ - buffered_ >= length) {
      std::memcpy(buffer_.get() + buffered_, data, static_cast<size_t>(length));
      buffered_ += length;
      return true;
    }
    // The flush must come first: writes land at begin + capacity, and capacity only grows when
    // buffered bytes reach the file, so a direct write made earlier would take the buffered bytes'
    // offset.
    if (buffered_ > 0 && !writeBufferLocked()) return false;
    if (length <= buffer_size_) {
      std::memcpy(buffer_.get(), data, static_cast<size_t>(length));
      buffered_ = length;
      return true;
    }
    const int64_t written = file->write(begin_ + capacity_, data, length);
    capacity_ += written;
    if (written < length) {
      OutputVerbose(verbose(), "Warning: only write a part of buffer to file: %lld/%lld.\n",
                    static_cast<long long>(written), static_cast<long long>(length));
      return false;
    }
    return true;
  }
  // Unbuffered: each chunk goes straight to the file, and a short write refuses the chunk.
  const int64_t written = file->write(begin_ + capacity_, data, length);
  capacity_ += written;
  return written == length;
}

// An unbuffered slice has nothing waiting. The values before the write are kept only for the log
// line on failure.
bool Slice::flushToDisk() {
  if (buffer_size_ == 0) return true;
  std::lock_guard lock(lock_);
  const int64_t count = buffered_;
  const int64_t before = capacity_;
  if (writeBufferLocked()) return true;
  OutputVerbose(verbose(), "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
                static_cast<long long>(capacity_ - before), static_cast<long long>(count));
  return false;
}

void Slice::freeBuffer() {
  std::lock_guard lock(lock_);
  buffer_.reset();
  buffer_size_ = 0;
  buffered_ = 0;
}

// The handle leaves the multi handle before it is cleaned up. CURLM_CALL_MULTI_PERFORM is not
// logged as a failure.
Result Slice::stop(CURLM* multi) {
  const std::shared_ptr<SliceManager> manager = slice_manager_.lock();
  const Options* options = manager ? manager->options() : nullptr;
  if (curl_ != nullptr) {
    if (multi != nullptr) {
      const CURLMcode removed = curl_multi_remove_handle(multi, curl_);
      if (removed != CURLM_OK && removed != CURLM_CALL_MULTI_PERFORM && options != nullptr) {
        OutputVerbose(options->verbose_functor, "curl_multi_remove_handle failed: %ld(%s).\n",
                      static_cast<long>(removed), curl_multi_strerror(removed));
      }
    }
    releaseTransfer();
  }
  // Without a manager the policy is KEEP_ALL. ENDED_UNVERIFIED counts as unfinished, the same as
  // DOWNLOADING and FAILED.
  const int32_t policy = options != nullptr ? options->uncompleted_slice_save_policy : KEEP_ALL;
  const int32_t status = status_;
  const bool unfinished = status == DOWNLOADING || status == FAILED || status == ENDED_UNVERIFIED;
  // For example, a FAILED slice under DISCARD_FAILED gets capacity 0, so the index records nothing
  // kept and a later start asks again from begin. The bytes already in the file are left as they
  // are.
  const bool discard = (unfinished && policy == DISCARD_UNFINISHED) || (status == FAILED && policy == DISCARD_FAILED);
  Result result = Result::SUCCESSED;
  if (discard) {
    std::lock_guard lock(lock_);
    capacity_ = 0;
    buffered_ = 0;
  } else if (!flushToDisk()) {
    result = Result::FLUSH_TMP_FILE_FAILED;
  }
  // The buffer is freed whether the slice's bytes were kept or discarded.
  freeBuffer();
  return result;
}

}  // namespace segdl
