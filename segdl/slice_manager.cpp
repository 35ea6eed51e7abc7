/*
 * Builds and inspects the slice set of one download. The constructor derives the partial and index
 * file paths from the target path. makeSlices creates and opens the partial file, then cuts the
 * byte range into slices by the slice policy. Each slice receives shared_from_this(), so the
 * manager must be owned by a shared_ptr. flushAll, downloadedBytes and dumpSlices walk the slices
 * in index order.
 */
#include "segdl/slice_manager.h"

#include <cerrno>
#include <string>

#include "segdl/files.h"
#include "segdl/verbose.h"

namespace segdl {
namespace {

constexpr int64_t kAutoSliceLimit = 15728640;  // 15 MiB: larger files are cut
constexpr int64_t kAutoSliceSize = 10485760;   // 10 MiB per slice

// Bytes per slice under the policy; 0 or less: no slices.
int64_t SliceLength(const Options& options, int64_t file_size) {
  switch (options.slice_policy) {
    case AUTO:
      // Under AUTO, a 20 MiB file gets 10 MiB slices, which makes two slices; a 12 MiB file gets
      // one slice of 12 MiB.
      return static_cast<float>(file_size) > static_cast<float>(kAutoSliceLimit) ? kAutoSliceSize : file_size;
    case FIXED_SIZE:
      return options.slice_policy_value;
    case FIXED_NUM:
      // FIXED_NUM divides the size by the count, and the last slice takes the remainder. For
      // example, 10 bytes in 3 slices gives a length of 3. A count above the size gives length 0,
      // and then no slices are made.
      return options.slice_policy_value < 1 ? 0 : file_size / options.slice_policy_value;
    default:
      return 0;
  }
}

}  // namespace

std::shared_ptr<SliceManager> SliceManager::create(const Options* options, const std::string& redirect_url) {
  // The constructor is private, so shared ownership is forced here; makeSlices relies on it for
  // shared_from_this().
  return std::shared_ptr<SliceManager>(new SliceManager(options, redirect_url));
}

SliceManager::SliceManager(const Options* options, std::string redirect)
    : redirect_url(std::move(redirect)), options_(options) {
  if (options_ != nullptr) {
    index_file_path_ = options_->target_file_path + ".segindex";
    partial_file_path_ = options_->target_file_path + ".temp";
  }
}

Result SliceManager::makeSlices(bool accept_ranges) {
  // Previous slices and the partial file handle are dropped, so a repeated call starts over.
  slices.clear();
  partial_file_.reset();
  auto file = std::make_shared<TargetFile>(partial_file_path_);
  if (!CreateFixedSizeFile(partial_file_path_, file_size == -1 ? 0 : file_size) || !file->open()) {
    OutputVerbose(options_->verbose_functor, "Create target file failed, GLE: %d.\n", errno);
    return Result::CREATE_TARGET_FILE_FAILED;
  }
  // The handle is kept only after creation and opening both succeed, so a failure leaves no
  // partial file held.
  partial_file_ = file;

  if (file_size != -1 && accept_ranges) {
    const int64_t length = SliceLength(*options_, file_size);
    if (length > 0) {
      int64_t begin = 0;
      for (int32_t index = 1;; ++index) {
        // When the remaining bytes fit in one length, the slice ends at the last byte. For
        // example, 26214400 bytes under AUTO gives 0~10485759, 10485760~20971519 and
        // 20971520~26214399.
        int64_t end = length >= file_size - begin ? file_size - 1 : begin + length - 1;
        if (options_->slice_policy == FIXED_NUM && index == options_->slice_policy_value) end = file_size - 1;
        slices.push_back(std::make_shared<Slice>(index, begin, end, 0, shared_from_this()));
        // The loop stops once the last byte is covered.
        if (end >= file_size - 1) break;
        begin = end + 1;
      }
    }
  } else {
    // Index 0 with end -1 marks the single open-ended slice.
    slices.push_back(std::make_shared<Slice>(0, 0, -1, 0, shared_from_this()));
  }
  dumpSlices();
  return Result::SUCCESSED;
}

bool SliceManager::flushAll() {
  bool all = true;
  // The flush is called before the &&, so every slice is flushed even after an earlier failure.
  for (const auto& slice : slices) all = slice->flushToDisk() && all;
  return all;
}

int64_t SliceManager::downloadedBytes() const {
  int64_t total = 0;
  for (const auto& slice : slices) total += slice->received();
  return total;
}

void SliceManager::dumpSlices() const {
  std::string table;
  for (const auto& slice : slices) {
    table += "<" + std::to_string(slice->index()) + "> [" + std::to_string(slice->begin()) + "~" +
             std::to_string(slice->end());
    // An open-ended slice prints (*) because it has no length.
    table += slice->end() == -1 ? std::string("] (*), Disk: ")
                                : "] (" + std::to_string(slice->end() - slice->begin() + 1) + "), Disk: ";
    table += std::to_string(slice->capacity()) + ", Buffer: " + std::to_string(slice->buffered()) + "\r\n";
  }
  OutputVerbose(options_->verbose_functor, "%s", table.c_str());
}

}  // namespace segdl
