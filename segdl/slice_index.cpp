// The index file of a slice set: writing it and resuming from it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "segdl/files.h"
#include "segdl/slice_manager.h"
#include "segdl/text.h"
#include "segdl/verbose.h"

namespace segdl {
namespace {

using nlohmann::json;

// Each index file starts with this text, followed directly by the JSON; loadIndex rejects any file
// without it.
constexpr std::string_view kMagic = "SEGDL:SLICED-FILE-INDEX(2.00)";
// An index is a few dozen bytes per slice; anything larger than this is not ours.
constexpr int64_t kMaxIndexBytes = 64 * 1024 * 1024;

// Loops because write() may write only part of the bytes. EINTR is retried, and a return of 0
// counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A number of the index as a 64-bit integer; a fraction is cut off. Throws for anything else.
int64_t ReadNumber(const json& object, const char* key) {
  // at() throws for a missing key, and get<int64_t>() throws for a value that is not a number.
  // loadIndex turns both into INVALID_INDEX_FORMAT.
  const json& value = object.at(key);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bound 9.2e18 is just below 2^63, so the cast is defined. NaN fails the comparison and
    // throws as well. For example, 1.5 reads as 1.
    if (!(std::fabs(number) < 9.2e18)) throw std::out_of_range(std::string("number out of range: ") + key);
    return static_cast<int64_t>(number);
  }
  return value.get<int64_t>();
}

std::string ReadString(const json& object, const char* key) { return object.at(key).get<std::string>(); }

// Whether the stored slices are what cutting a file of `file_size` bytes gives: either one
// open-ended slice from 0, or ranges that follow one another from 0 to the last byte, each with
// no more bytes kept than it holds. Anything else would write outside the file or leave holes.
bool SlicesCoverFile(const std::vector<std::shared_ptr<Slice>>& slices, int64_t file_size) {
  // For example, with a 1000-byte file, [0-499 kept 500] and [500-999 kept 120] pass. [0-499] and
  // [600-999] fail, because 600 is not 500, and a slice ending at 1099 fails because 1099 >= 1000.
  // An open-ended slice is accepted only when it is the only slice.
  if (slices.size() == 1 && slices.front()->end() == -1) {
    const Slice& slice = *slices.front();
    return slice.begin() == 0 && slice.capacity() >= 0 && slice.capacity() <= file_size;
  }
  int64_t next = 0;
  for (const auto& slice : slices) {
    if (slice->begin() != next || slice->end() < slice->begin() || slice->end() >= file_size) return false;
    if (slice->capacity() < 0 || slice->capacity() > slice->end() - slice->begin() + 1) return false;
    next = slice->end() + 1;
  }
  // An empty list never covers the file.
  return !slices.empty() && next == file_size;
}

}  // namespace

// Serializes the slices and the probed state behind kMagic and writes them to a fresh mkstemp file
// next to the index. The file is fsynced and then renamed over the index, so a crash leaves either
// the old index or the new one whole, never a mix.
bool SliceManager::writeIndex() {
  if (index_file_path_.empty() || options_ == nullptr) return false;
  std::string text;
  try {
    // Only capacity is stored, not the buffered bytes, so the index never claims bytes that are
    // not yet in the file.
    json slice_list = json::array();
    for (const auto& slice : slices) {
      slice_list.push_back({{"begin", slice->begin()},
                            {"capacity", slice->capacity()},
                            {"end", slice->end()},
                            {"index", slice->index()}});
    }
    const json index = {{"content_md5", content_md5},
                        {"file_size", file_size},
                        {"redirect_url", redirect_url},
                        {"slices", slice_list},
                        {"target_tmp_file_path", partial_file_path_},
                        {"update_time", static_cast<int64_t>(std::time(nullptr))},
                        {"url", options_->url}};
    text = std::string(kMagic) + index.dump();
  } catch (const json::exception&) {
    return false;  // a text that is not UTF-8 cannot be stored
  }

  // mkstemp replaces the trailing XXXXXX inside the string itself, which is why a writable copy is
  // passed.
  std::string temporary = index_file_path_ + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // On any failure the temporary file is removed and the existing index is left untouched.
  if (written && closed && std::rename(temporary.c_str(), index_file_path_.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// The checks run in order (age, size, Content-MD5, the partial file's access, opening and length,
// URL, redirect URL, then the slices), and the first one that fails is returned. The slices, the
// partial file and the stored state are replaced only when every check passes. A malformed index
// clears the slices.
Result SliceManager::loadIndex(int64_t probed_file_size, const std::string& probed_content_md5) {
  const VerboseFunctor& verbose = options_->verbose_functor;
  FILE* stream = OpenFile(index_file_path_, "rb");
  if (stream == nullptr) return Result::OPEN_INDEX_FILE_FAILED;
  std::string content;
  char chunk[4096];
  size_t got;
  // Reading stops after the chunk that takes the content past kMaxIndexBytes, so the size check
  // below can reject an oversized file without reading all of it.
  while ((got = std::fread(chunk, 1, sizeof(chunk), stream)) > 0 &&
         content.size() <= static_cast<size_t>(kMaxIndexBytes)) {
    content.append(chunk, got);
  }
  std::fclose(stream);
  if (content.size() < kMagic.size() || content.size() > static_cast<size_t>(kMaxIndexBytes) ||
      std::string_view(content).substr(0, kMagic.size()) != kMagic) {
    return Result::INVALID_INDEX_FORMAT;
  }
  const std::string_view body = std::string_view(content).substr(kMagic.size());

  std::shared_ptr<TargetFile> file;
  try {
    // Parsing stops at the first NUL, so zero bytes after the JSON are ignored. A parse error is a
    // std::exception and ends up as INVALID_INDEX_FORMAT.
    const json index = json::parse(body.substr(0, body.find('\0')));

    const int64_t update_time = ReadNumber(index, "update_time");
    // A negative tmp_file_expired_time turns off the age check. For example, with 86400, an index
    // written more than a day ago is expired.
    if (options_->tmp_file_expired_time >= 0 &&
        update_time < static_cast<int64_t>(std::time(nullptr)) - options_->tmp_file_expired_time) {
      return Result::TMP_FILE_EXPIRED;
    }

    const int64_t stored_size = ReadNumber(index, "file_size");
    // An unknown size (-1) matches only another -1.
    if (stored_size != probed_file_size) {
      OutputVerbose(verbose, "File size has changed, tmp file expired: %lld -> %lld.\n",
                    static_cast<long long>(stored_size), static_cast<long long>(probed_file_size));
      return Result::TMP_FILE_EXPIRED;
    }

    const std::string stored_md5 = ReadString(index, "content_md5");
    if (options_->use_content_md5 && !IEquals(stored_md5, probed_content_md5)) {
      OutputVerbose(verbose, "Content md5 has changed, tmp file expired: %s -> %s.\n", stored_md5.c_str(),
                    probed_content_md5.c_str());
      return Result::TMP_FILE_EXPIRED;
    }

    // The stored partial-file path is part of the format but not trusted: this download's
    // partial file is always its target's own ".temp".
    ReadString(index, "target_tmp_file_path");
    // Checking access first gives an unreadable or unwritable partial file its own code,
    // TMP_FILE_CANNOT_RW, separate from a failed open.
    if (::access(partial_file_path_.c_str(), R_OK | W_OK) != 0) return Result::TMP_FILE_CANNOT_RW;
    file = std::make_shared<TargetFile>(partial_file_path_);
    if (!file->open()) return Result::OPEN_TMP_FILE_FAILED;
    // The partial file must already be as long as the whole resource, because the slices write
    // into it at their own offsets.
    if (file->length() != probed_file_size) return Result::TMP_FILE_SIZE_ERROR;

    if (ReadString(index, "url") != options_->url) return Result::URL_DIFFERENT;
    // The stored redirect target is compared with the manager's current redirect_url only when
    // check_redirect_url is set.
    if (ReadString(index, "redirect_url") != redirect_url && options_->check_redirect_url) {
      return Result::REDIRECT_URL_DIFFERENT;
    }

    std::vector<std::shared_ptr<Slice>> loaded;
    const json& stored_slices = index.at("slices");
    if (!stored_slices.is_array()) throw std::invalid_argument("slices is not an array");
    for (const json& item : stored_slices) {
      const int64_t capacity = ReadNumber(item, "capacity");
      const int64_t end = ReadNumber(item, "end");
      const int64_t begin = ReadNumber(item, "begin");
      const int64_t number = ReadNumber(item, "index");
      // The range is checked before the value is narrowed, so a large stored index throws instead
      // of wrapping.
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        throw std::out_of_range("slice index out of range");
      }
      // Slices already full are marked COMPLETED by the Slice constructor. shared_from_this throws
      // if the manager is not owned by a shared_ptr, and that is caught below.
      loaded.push_back(std::make_shared<Slice>(static_cast<int32_t>(number), begin, end, capacity, shared_from_this()));
    }
    if (!SlicesCoverFile(loaded, probed_file_size)) throw std::invalid_argument("slices do not cover the file");
    slices = std::move(loaded);
  } catch (const std::exception& error) {
    OutputVerbose(verbose, "Load exist slice exception: %s.\n", error.what());
    slices.clear();
    return Result::INVALID_INDEX_FORMAT;
  }

  // The state is committed only after every check and the coverage test have passed.
  partial_file_ = file;
  content_md5 = probed_content_md5;
  file_size = probed_file_size;
  OutputVerbose(verbose, "Load exist slice success.\n");
  dumpSlices();
  return Result::SUCCESSED;
}

}  // namespace segdl
