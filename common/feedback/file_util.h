#pragma once

#include <string>
#include <string_view>
#include <utility>

// Descriptor helpers of the diagnosis module: every file it creates is made exclusively, never
// through a link, readable by its owner only.
namespace diagnosis {

// Owns a file descriptor (-1: none) and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Creates `name` in the folder `folder_fd` for writing: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600.
// The descriptor, or -1 (errno set) when something stands there or it cannot be created.
int CreateExclusive(int folder_fd, const std::string& name);

// Writes all of `bytes`; false on a write error.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace diagnosis
