#include "platform/devid/library_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform::devid {
namespace {

// Code from a file that another user can replace must not be run.
bool SafeLibraryFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

LoadedLibrary Failure(LoadError error, std::string detail) {
  return LoadedLibrary{nullptr, error, std::move(detail)};
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether a loaded library goes by the name "/proc/self/fd/<fd>". dlopen gives back the library
// it already holds under a name, without looking at the file: a descriptor number that an
// earlier load used must not be used again.
bool NameTaken(int fd) {
  void* loaded = ::dlopen(FdPath(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (loaded == nullptr) return false;
  link_map* map = nullptr;
  const bool taken = ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && FdPath(fd) == map->l_name;
  ::dlclose(loaded);  // only undoes the reference RTLD_NOLOAD took
  return taken;
}

// dlopen through a descriptor number whose name no loaded library has.
void* OpenThrough(int fd, int dlopen_flags) {
  std::vector<int> copies;
  int load_fd = fd;
  while (load_fd >= 0 && NameTaken(load_fd)) {
    load_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (load_fd >= 0) copies.push_back(load_fd);
  }
  void* handle = load_fd >= 0 ? ::dlopen(FdPath(load_fd).c_str(), dlopen_flags) : nullptr;
  for (const int copy : copies) ::close(copy);
  return handle;
}

}  // namespace

LoadedLibrary LoadCheckedLibrary(const std::filesystem::path& path, bool follow_links, int dlopen_flags) {
  // O_NONBLOCK keeps a FIFO in the library's place from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Failure(LoadError::kNotFound, std::strerror(error));
    if (error == ELOOP && !follow_links) return Failure(LoadError::kIsLink, std::strerror(error));
    return Failure(LoadError::kOpenFailed, std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !SafeLibraryFile(st)) {
    ::close(fd);
    return Failure(LoadError::kUnsafe, "not a regular file owned by root or this user and writable by its owner only");
  }
  void* handle = OpenThrough(fd, dlopen_flags);
  ::close(fd);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Failure(LoadError::kDlopenFailed, why != nullptr ? why : "dlopen failed");
  }
  return LoadedLibrary{handle, LoadError::kOk, {}};
}

}  // namespace platform::devid
