#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace segdl {

// The partial file: the download's bytes written at their own offsets. Every operation holds the
// file's recursive lock.
class TargetFile {
 public:
  explicit TargetFile(std::string path);
  // Flushes and closes an open file.
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  const std::string& path() const { return path_; }

  // Opens the existing file for reading and writing at position 0; false when already open or
  // when it cannot be opened.
  bool open();
  // Writes `length` bytes at `offset` and flushes them; returns the bytes written (0 unless the
  // file is open, the data is given and the offset is not negative, or when the flush fails).
  int64_t write(int64_t offset, const void* data, int64_t length);
  // Flushes and closes an open file.
  void close();
  // Length of the open file; -1 when it is not open or cannot be measured.
  int64_t length();
  // Closes the file, writes it through to the disk and moves it over `target_path`, replacing
  // an existing file there. On failure errno tells why.
  bool renameTo(const std::string& target_path);
  // Runs `use` with the open stream (nullptr while the file is closed) under the file's lock, so
  // that nothing writes meanwhile; `use` may move the stream's position.
  template <typename Use>
  auto withStream(Use&& use) {
    std::lock_guard lock(lock_);
    position_ = -1;  // the next write seeks
    return use(file_);
  }

 private:
  int64_t position_ = 0;
  std::string path_;
  FILE* file_ = nullptr;
  std::recursive_mutex lock_;
};

}  // namespace segdl
