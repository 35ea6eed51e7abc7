/*
 * Maps each Result code to its name and a short meaning for log text, through one table indexed by
 * the code's numeric value. Two static_asserts, checked at compile time, require that row i holds
 * code i and that the last row is the last code. That turns a lookup into a bounds check plus an
 * array index. ResultText and ResultWords both go through Find, and both give "" for a value
 * outside the table, such as a Result cast from 34 or -1.
 */
#include "segdl/result.h"

#include <cstddef>
#include <iterator>

namespace segdl {
namespace {

// One row of the table: the code, its enum name as text, and a sentence for the reader of a log.
struct ResultEntry {
  Result code;
  const char* name;
  // What the code means, for people reading a log. The codes without a producer and the index
  // loader's internal ones have words too, so that no number is ever left unexplained.
  const char* meaning;
};

// Every code in code order.
constexpr ResultEntry kResults[] = {
    {Result::SUCCESSED, "SUCCESSED", "the file is in place"},
    {Result::UNKNOWN_ERROR, "UNKNOWN_ERROR", "no slice could be started"},
    {Result::INVALID_URL, "INVALID_URL", "the URL is empty"},
    {Result::INVALID_INDEX_FORMAT, "INVALID_INDEX_FORMAT", "the index file is unreadable"},
    {Result::INVALID_TARGET_FILE_PATH, "INVALID_TARGET_FILE_PATH", "the target path is not usable"},
    {Result::INVALID_THREAD_NUM, "INVALID_THREAD_NUM", "the thread number is invalid"},
    {Result::INVALID_HASH_POLICY, "INVALID_HASH_POLICY", "the hash policy is invalid"},
    {Result::INVALID_SLICE_POLICY, "INVALID_SLICE_POLICY", "the slice policy is invalid"},
    {Result::INVALID_NETWORK_CONN_TIMEOUT, "INVALID_NETWORK_CONN_TIMEOUT", "the connect time-out is invalid"},
    {Result::INVALID_NETWORK_READ_TIMEOUT, "INVALID_NETWORK_READ_TIMEOUT", "the read time-out is invalid"},
    {Result::INVALID_FETCH_FILE_INFO_RETRY_TIMES, "INVALID_FETCH_FILE_INFO_RETRY_TIMES",
     "the probe retry count is invalid"},
    {Result::ALREADY_DOWNLOADING, "ALREADY_DOWNLOADING", "a download is already running"},
    {Result::CANCELED, "CANCELED", "the download was stopped"},
    {Result::RENAME_TMP_FILE_FAILED, "RENAME_TMP_FILE_FAILED", "the partial file could not be moved over the target"},
    {Result::OPEN_INDEX_FILE_FAILED, "OPEN_INDEX_FILE_FAILED", "the index file could not be opened"},
    {Result::TMP_FILE_EXPIRED, "TMP_FILE_EXPIRED", "the partial file is too old or its resource changed"},
    {Result::INIT_CURL_FAILED, "INIT_CURL_FAILED", "a transfer could not be set up"},
    {Result::INIT_CURL_MULTI_FAILED, "INIT_CURL_MULTI_FAILED", "the transfers could not be set up"},
    {Result::SET_CURL_OPTION_FAILED, "SET_CURL_OPTION_FAILED", "a slice's range was refused"},
    {Result::ADD_CURL_HANDLE_FAILED, "ADD_CURL_HANDLE_FAILED", "a slice's transfer could not be started"},
    {Result::CREATE_TARGET_FILE_FAILED, "CREATE_TARGET_FILE_FAILED", "the target or partial file could not be created"},
    {Result::CREATE_TMP_FILE_FAILED, "CREATE_TMP_FILE_FAILED", "the partial file could not be created"},
    {Result::OPEN_TMP_FILE_FAILED, "OPEN_TMP_FILE_FAILED", "the partial file could not be opened"},
    {Result::URL_DIFFERENT, "URL_DIFFERENT", "the index belongs to another URL"},
    {Result::TMP_FILE_SIZE_ERROR, "TMP_FILE_SIZE_ERROR", "the partial file has the wrong size"},
    {Result::TMP_FILE_CANNOT_RW, "TMP_FILE_CANNOT_RW", "the partial file cannot be read and written"},
    {Result::FLUSH_TMP_FILE_FAILED, "FLUSH_TMP_FILE_FAILED", "received bytes could not be written to the partial file"},
    {Result::UPDATE_INDEX_FILE_FAILED, "UPDATE_INDEX_FILE_FAILED", "the index file could not be updated"},
    {Result::SLICE_DOWNLOAD_FAILED, "SLICE_DOWNLOAD_FAILED",
     "the slices do not add up to the whole file: a slice failed for good"},
    {Result::HASH_VERIFY_NOT_PASS, "HASH_VERIFY_NOT_PASS", "the file's digest differs from the expected one"},
    {Result::CALCULATE_HASH_FAILED, "CALCULATE_HASH_FAILED", "the file's digest could not be computed"},
    {Result::FETCH_FILE_INFO_FAILED, "FETCH_FILE_INFO_FAILED", "the server gave no file information"},
    {Result::REDIRECT_URL_DIFFERENT, "REDIRECT_URL_DIFFERENT", "the resource now redirects elsewhere"},
    {Result::NOT_CLEARLY_RESULT, "NOT_CLEARLY_RESULT", "the file size is unknown and no digest was checked"},
};

// Because code i must sit at row i, an entry out of order or a repeated code fails here. For
// example, two rows for CANCELED would push every later row one place off its index.
constexpr bool EachEntryAtItsCode() {
  for (size_t i = 0; i < std::size(kResults); ++i) {
    if (static_cast<size_t>(kResults[i].code) != i) return false;
  }
  return true;
}
static_assert(EachEntryAtItsCode(), "kResults lists the codes in code order, each once");
// Together with the order check, the table is exactly NOT_CLEARLY_RESULT + 1 rows (34), so Find's
// bound matches the enum's range.
static_assert(std::size(kResults) == static_cast<size_t>(Result::NOT_CLEARLY_RESULT) + 1,
              "kResults has an entry for every code up to the last one");

// The entry of `result`; nullptr for a value outside the table.
const ResultEntry* Find(Result result) {
  // Going through int32_t lets a negative value cast into Result be rejected explicitly. For
  // example, 34 fails the bound of 34 rows and gives nullptr.
  const auto code = static_cast<int32_t>(result);
  if (code < 0 || static_cast<size_t>(code) >= std::size(kResults)) return nullptr;
  return &kResults[static_cast<size_t>(code)];
}

}  // namespace

const char* ResultText(Result result) {
  const ResultEntry* entry = Find(result);
  // The name points into the static table, so the pointer stays valid for the whole program.
  return entry != nullptr ? entry->name : "";
}

std::string ResultWords(Result result) {
  const ResultEntry* entry = Find(result);
  // Builds a new string on each call, joining the name, ": " and the meaning.
  return entry != nullptr ? std::string(entry->name) + ": " + entry->meaning : "";
}

}  // namespace segdl
