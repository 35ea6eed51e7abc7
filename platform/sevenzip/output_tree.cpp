#include "platform/sevenzip/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::sevenzip {
namespace {

constexpr mode_t kFolderMode = 0755;

// The sub-folder `name` of `parent_fd`, made when missing; a link or a file there is an error
// (ELOOP or ENOTDIR). A descriptor or -errno.
int OpenSubFolder(int parent_fd, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent_fd, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent_fd, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return -errno;
    fd = ::openat(parent_fd, name.c_str(), kFlags);
  }
  return fd >= 0 ? fd : -errno;
}

}  // namespace

OutputTree::OutputTree(int root_fd) : root_fd_(root_fd) {}

OutputTree::~OutputTree() {
  if (cached_fd_ >= 0) ::close(cached_fd_);
  ::close(root_fd_);
}

int OutputTree::OpenFolder(const std::vector<std::string>& parts, size_t count) {
  if (count == 0) return root_fd_;
  if (cached_fd_ >= 0 && cached_parts_.size() == count && std::equal(cached_parts_.begin(), cached_parts_.end(), parts.begin())) {
    return cached_fd_;
  }
  int fd = root_fd_;
  for (size_t i = 0; i < count; ++i) {
    const int next = OpenSubFolder(fd, parts[i]);
    if (fd != root_fd_) ::close(fd);
    if (next < 0) return next;
    fd = next;
  }
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_fd_ = fd;
  cached_parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  return fd;
}

int OutputTree::MakeFolder(const std::vector<std::string>& parts) {
  const int fd = OpenFolder(parts, parts.size());
  return fd < 0 ? -fd : 0;
}

int OutputTree::CreateFile(const std::vector<std::string>& parts, mode_t mode) {
  const int parent = OpenFolder(parts, parts.size() - 1);
  if (parent < 0) return parent;
  const char* name = parts.back().c_str();
  // What stood there goes first, so a link planted at the name is replaced, never followed.
  // A folder stays, and the exclusive create below then fails with EEXIST.
  ::unlinkat(parent, name, 0);
  const int fd = ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

void OutputTree::RemoveFile(const std::vector<std::string>& parts) {
  const int parent = OpenFolder(parts, parts.size() - 1);
  if (parent >= 0) ::unlinkat(parent, parts.back().c_str(), 0);
}

}  // namespace platform::sevenzip
