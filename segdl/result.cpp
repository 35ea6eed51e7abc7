#include "segdl/result.h"

#include <array>
#include <cstddef>

namespace segdl {

const char* ResultText(Result result) {
  static constexpr std::array<const char*, 34> kTexts = {
      "SUCCESSED",
      "UNKNOWN_ERROR",
      "INVALID_URL",
      "INVALID_INDEX_FORMAT",
      "INVALID_TARGET_FILE_PATH",
      "INVALID_THREAD_NUM",
      "INVALID_HASH_POLICY",
      "INVALID_SLICE_POLICY",
      "INVALID_NETWORK_CONN_TIMEOUT",
      "INVALID_NETWORK_READ_TIMEOUT",
      "INVALID_FETCH_FILE_INFO_RETRY_TIMES",
      "ALREADY_DOWNLOADING",
      "CANCELED",
      "RENAME_TMP_FILE_FAILED",
      "OPEN_INDEX_FILE_FAILED",
      "TMP_FILE_EXPIRED",
      "INIT_CURL_FAILED",
      "INIT_CURL_MULTI_FAILED",
      "SET_CURL_OPTION_FAILED",
      "ADD_CURL_HANDLE_FAILED",
      "CREATE_TARGET_FILE_FAILED",
      "CREATE_TMP_FILE_FAILED",
      "OPEN_TMP_FILE_FAILED",
      "URL_DIFFERENT",
      "TMP_FILE_SIZE_ERROR",
      "TMP_FILE_CANNOT_RW",
      "FLUSH_TMP_FILE_FAILED",
      "UPDATE_INDEX_FILE_FAILED",
      "SLICE_DOWNLOAD_FAILED",
      "HASH_VERIFY_NOT_PASS",
      "CALCULATE_HASH_FAILED",
      "FETCH_FILE_INFO_FAILED",
      "REDIRECT_URL_DIFFERENT",
      "NOT_CLEARLY_RESULT",
  };
  const auto code = static_cast<int32_t>(result);
  if (code < 0 || code >= static_cast<int32_t>(kTexts.size())) return "";
  return kTexts[static_cast<size_t>(code)];
}

std::string ResultWords(Result result) {
  // In code order; the codes without a producer and the index loader's internal ones have words
  // too, so that no number is ever left unexplained.
  static constexpr std::array<const char*, 34> kMeanings = {
      "the file is in place",
      "no slice could be started",
      "the URL is empty",
      "the index file is unreadable",
      "the target path is not usable",
      "the thread number is invalid",
      "the hash policy is invalid",
      "the slice policy is invalid",
      "the connect time-out is invalid",
      "the read time-out is invalid",
      "the probe retry count is invalid",
      "a download is already running",
      "the download was stopped",
      "the partial file could not be moved over the target",
      "the index file could not be opened",
      "the partial file is too old or its resource changed",
      "a transfer could not be set up",
      "the transfers could not be set up",
      "a slice's range was refused",
      "a slice's transfer could not be started",
      "the target or partial file could not be created",
      "the partial file could not be created",
      "the partial file could not be opened",
      "the index belongs to another URL",
      "the partial file has the wrong size",
      "the partial file cannot be read and written",
      "received bytes could not be written to the partial file",
      "the index file could not be updated",
      "the slices do not add up to the whole file: a slice failed for good",
      "the file's digest differs from the expected one",
      "the file's digest could not be computed",
      "the server gave no file information",
      "the resource now redirects elsewhere",
      "the file size is unknown and no digest was checked",
  };
  const auto code = static_cast<int32_t>(result);
  if (code < 0 || code >= static_cast<int32_t>(kMeanings.size())) return "";
  return std::string(ResultText(result)) + ": " + kMeanings[static_cast<size_t>(code)];
}

}  // namespace segdl
