// Completion of a slice set: the size and digest checks and the move over the target.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "segdl/hash.h"
#include "segdl/slice_manager.h"
#include "segdl/text.h"
#include "segdl/verbose.h"

namespace segdl {

// Checks a finished download. When the size is known, the kept bytes must add up to exactly
// file_size; for example, 4990 of 5000 gives SLICE_DOWNLOAD_FAILED. A digest is checked only when
// the caller asks, the policy asks, and an expected value exists: the configured hash_value, or
// else the server's Content-MD5 if use_content_md5 is set.
Result SliceManager::verify(bool check_hash) {
  const Options& options = *options_;
  const VerboseFunctor& verbose = options.verbose_functor;
  const bool policy_asks = options.hash_verify_policy == VERIFY_ALWAYS ||
                           (options.hash_verify_policy == VERIFY_WHEN_SIZE_UNKNOWN && file_size == -1);
  const bool digest_due = check_hash && policy_asks &&
                          (!options.hash_value.empty() || (!content_md5.empty() && options.use_content_md5));

  // If the size is unknown and no digest is due, nothing has been proved, so the result stays
  // NOT_CLEARLY_RESULT; a known size that adds up gives SUCCESSED.
  Result result = Result::NOT_CLEARLY_RESULT;
  if (file_size != -1) {
    const int64_t total = downloadedBytes();
    if (total != file_size) {
      OutputVerbose(verbose, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(total),
                    static_cast<long long>(file_size));
      return Result::SLICE_DOWNLOAD_FAILED;
    }
    result = Result::SUCCESSED;
  }
  if (!digest_due) return result;

  // With a `hash_value` the digest `hash_type` names; otherwise the MD5 for the Content-MD5.
  const bool by_hash_value = !options.hash_value.empty();
  // With a configured hash_value but no open partial file, nothing is computed and the result is
  // NOT_CLEARLY_RESULT, even when the size is known.
  if (by_hash_value && !partial_file_) return Result::NOT_CLEARLY_RESULT;
  const int32_t hash_type = by_hash_value ? options.hash_type : HASH_MD5;
  const std::string& expected = by_hash_value ? options.hash_value : content_md5;
  OutputVerbose(verbose, by_hash_value ? "Start calculate temp file hash.\n" : "Start calculate temp file md5.\n");
  std::string digest;
  // Hashes the stream it is given, or the file at partial_file_path_ when given nullptr, which is
  // the call made when no partial file is open.
  const auto hash = [&](FILE* stream) {
    return stream != nullptr ? GetFileHash(hash_type, stream, options, digest)
                             : GetFileHash(hash_type, partial_file_path_, options, digest);
  };
  const Result computed = partial_file_ ? partial_file_->withStream(hash) : hash(nullptr);
  if (computed != Result::SUCCESSED) {
    OutputVerbose(verbose, by_hash_value ? "Calculate temp file hash failed.\n" : "Calculate temp file md5 failed.\n");
    return Result::CALCULATE_HASH_FAILED;
  }
  OutputVerbose(verbose, by_hash_value ? "Temp file hash: %s.\n" : "Temp file md5: %s.\n", digest.c_str());
  if (!IEquals(digest, expected)) {
    OutputVerbose(verbose, "Hash check not pass.\n");
    return Result::HASH_VERIFY_NOT_PASS;
  }
  OutputVerbose(verbose, "Hash check passed.\n");
  return Result::SUCCESSED;
}

// Every slice is stopped, so each is flushed or discarded according to its policy, before the
// index is written and anything is verified. A failing stop does not end the loop; the last
// failing result is returned. The index is written even after a failure so that a later run can
// resume, and a failure to write it is only logged.
Result SliceManager::finish(bool check_hash, CURLM* multi) {
  const Options& options = *options_;
  const VerboseFunctor& verbose = options.verbose_functor;
  OutputVerbose(verbose, "Start flushing cache to disk.\n");
  Result released = Result::SUCCESSED;
  for (const auto& slice : slices) {
    const Result result = slice->stop(multi);
    if (result != Result::SUCCESSED) released = result;
  }
  if (!writeIndex()) OutputVerbose(verbose, "Flush index file failed.\n");
  // Returning here, before the rename, leaves the partial file and the index in place for a
  // resume.
  if (released != Result::SUCCESSED) return released;
  if (check_hash) {
    const Result verified = verify(true);
    if (verified != Result::SUCCESSED) return verified;
  }

  // Makes sure there is a TargetFile object for the path, so the rename has something to act on.
  if (!partial_file_) partial_file_ = std::make_shared<TargetFile>(partial_file_path_);
  if (!partial_file_->renameTo(options.target_file_path)) {
    OutputVerbose(verbose, "Rename file failed, GLE: %u, %s => %s.\n", static_cast<unsigned>(errno),
                  partial_file_path_.c_str(), options.target_file_path.c_str());
    return Result::RENAME_TMP_FILE_FAILED;
  }
  // The index is removed only after the target is in place. A failure to remove it is only logged,
  // because the download itself has succeeded.
  if (!index_file_path_.empty() && ::unlink(index_file_path_.c_str()) != 0) {
    OutputVerbose(verbose, "Remove index file failed.\n");
  }
  OutputVerbose(verbose, "Flush cache to disk successful.\n");
  return Result::SUCCESSED;
}

}  // namespace segdl
