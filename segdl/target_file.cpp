#include "segdl/target_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "segdl/files.h"

namespace segdl {

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() { close(); }

bool TargetFile::open() {
  std::lock_guard lock(lock_);
  if (file_ != nullptr) return false;
  file_ = OpenFile(path_, "rb+");
  if (file_ == nullptr) return false;
  position_ = 0;
  std::fseek(file_, 0, SEEK_SET);
  return true;
}

int64_t TargetFile::write(int64_t offset, const void* data, int64_t length) {
  std::lock_guard lock(lock_);
  if (file_ == nullptr || data == nullptr || length <= 0 || offset < 0) return 0;
  if (offset != position_) {
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    position_ = offset;
  }
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), file_);
  if (std::fflush(file_) != 0) {
    // What reached the disk is unknown: report nothing written and seek before the next write.
    position_ = -1;
    return 0;
  }
  // Start writing the bytes back to the disk now, without waiting, so that the flush to disk
  // when the file is moved over the target finds little left to do.
  ::sync_file_range(::fileno(file_), static_cast<off_t>(offset), static_cast<off_t>(written), SYNC_FILE_RANGE_WRITE);
  position_ += static_cast<int64_t>(written);
  return static_cast<int64_t>(written);
}

void TargetFile::close() {
  std::lock_guard lock(lock_);
  if (file_ == nullptr) return;
  std::fflush(file_);
  std::fclose(file_);
  file_ = nullptr;
}

int64_t TargetFile::length() {
  std::lock_guard lock(lock_);
  if (file_ == nullptr) return -1;
  const off_t kept = ::ftello(file_);
  if (kept < 0 || ::fseeko(file_, 0, SEEK_END) != 0) return -1;
  const off_t end = ::ftello(file_);
  ::fseeko(file_, kept, SEEK_SET);
  return end;
}

bool TargetFile::renameTo(const std::string& target_path) {
  std::lock_guard lock(lock_);
  if (file_ != nullptr) {
    std::fflush(file_);
    ::fsync(::fileno(file_));
    close();
  }
  return std::rename(path_.c_str(), target_path.c_str()) == 0;
}

}  // namespace segdl
