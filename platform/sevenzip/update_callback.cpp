/*
 * Answers the library's update calls for a new archive built from a fixed list of files. Each
 * index is a new item whose properties come from its PackedFile, and its content is a FileInStream
 * over the file opened when the stream is asked for. GetStream records the index it hands out, so
 * SetOperationResult can name the file when the library reports a failure. current_ and failure_
 * are shared under mutex_, and Fail keeps only the first message, which failure() reads
 * afterwards.
 */
#include "platform/sevenzip/update_callback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sevenzip/file_in_stream.h"
#include "platform/sevenzip/library.h"

namespace platform::sevenzip {
namespace {

// Set in the low bits of kpidAttrib; the Unix mode fills the high 16 bits.
constexpr uint32_t kAttribArchive = 0x20;  // FILE_ATTRIBUTE_ARCHIVE, as a new file carries it

}  // namespace

UpdateCallback::UpdateCallback(const Library& library, std::vector<PackedFile> files)
    : library_(library), files_(std::move(files)) {}

std::string UpdateCallback::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void UpdateCallback::Fail(std::string why) {
  std::lock_guard lock(mutex_);
  // Only the first failure is kept; later calls leave it unchanged.
  if (failure_.empty()) failure_ = std::move(why);
}

abi::Result UpdateCallback::QueryInterface(const abi::Guid& iid, void** out) {
  // Offering nothing else keeps the archive unencrypted and every item a plain new file.
  if (iid == abi::kIUnknown.id || iid == abi::kIProgress.id || iid == abi::kIArchiveUpdateCallback.id) {
    AddRef();
    *out = this;
    return abi::kOk;
  }
  *out = nullptr;
  return abi::kNoInterface;
}

abi::Result UpdateCallback::SetTotal(uint64_t) { return abi::kOk; }

abi::Result UpdateCallback::SetCompleted(const uint64_t*) { return abi::kOk; }

abi::Result UpdateCallback::GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_props,
                                              uint32_t* index_in_archive) {
  if (index >= files_.size()) return abi::kInvalidArgument;
  // Every item takes new data and new properties; UINT32_MAX as index_in_archive means no existing
  // item is taken over.
  if (new_data != nullptr) *new_data = 1;
  if (new_props != nullptr) *new_props = 1;
  if (index_in_archive != nullptr) *index_in_archive = UINT32_MAX;
  return abi::kOk;
}

abi::Result UpdateCallback::GetProperty(uint32_t index, uint32_t prop_id, abi::PropVariant* value) {
  return NoThrow([&] {
    if (index >= files_.size() || value == nullptr) return abi::kInvalidArgument;
    const PackedFile& file = files_[index];
    // Emptied first, so an unknown prop_id, or a string that cannot be allocated, leaves an empty
    // value.
    value->vt = abi::kVtEmpty;
    switch (prop_id) {
      case abi::kpidPath:
        value->bstr = library_.AllocString(file.name);
        if (value->bstr == nullptr) return abi::kFail;
        value->vt = abi::kVtBstr;
        break;
      case abi::kpidIsDir:
      case abi::kpidIsAnti:
        value->vt = abi::kVtBool;
        value->boolean = 0;
        break;
      case abi::kpidSize:
        value->vt = abi::kVtUi8;
        value->ui8 = file.size;
        break;
      case abi::kpidAttrib:
        value->vt = abi::kVtUi4;
        // E.g. mode 0100644 (a regular file, rw-r--r--) is 0x81A4, which is shifted to the high
        // half and ORed with 0x20 and the Unix-extension flag.
        value->ui4 = kAttribArchive | abi::kAttribUnixExtension | (static_cast<uint32_t>(file.mode & 0xFFFF) << 16);
        break;
      case abi::kpidMTime:
        value->vt = abi::kVtFileTime;
        value->ui8 = file.mtime;
        break;
      default:
        break;  // not known: left empty
    }
    return abi::kOk;
  });
}

abi::Result UpdateCallback::GetStream(uint32_t index, abi::ISequentialInStream** in) {
  return NoThrow([&] {
    if (in == nullptr) return abi::kInvalidArgument;
    *in = nullptr;
    if (index >= files_.size()) return abi::kInvalidArgument;
    {
      std::lock_guard lock(mutex_);
      current_ = index;
    }
    const PackedFile& file = files_[index];
    // O_NOFOLLOW refuses a link at the path, and O_NONBLOCK keeps the open from waiting on a FIFO
    // found there; the fstat below then demands a regular file.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      Fail(file.path.string() + ": " + std::strerror(errno));
      return abi::kFail;
    }
    struct stat st {};
    // The check runs on the open descriptor, so the file that is read is the same one that was
    // checked, even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail(file.path.string() + ": no longer a regular file");
      return abi::kFail;
    }
    *in = new FileInStream(fd);
    return abi::kOk;
  });
}

abi::Result UpdateCallback::SetOperationResult(int32_t result) {
  return NoThrow([&] {
    if (result != abi::kUpdateOk) {
      std::unique_lock lock(mutex_);
      // current_ is read under the lock, which is released before Fail because Fail locks the same
      // non-recursive mutex itself.
      const std::string name = current_ < files_.size() ? files_[current_].path.string() : "an item";
      lock.unlock();
      Fail(name + ": the library could not pack it");
    }
    return abi::kOk;
  });
}

}  // namespace platform::sevenzip
