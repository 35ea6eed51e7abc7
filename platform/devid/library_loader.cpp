#include "platform/devid/library_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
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

constexpr unsigned char kNativeClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;

// Why the library file open at `fd` (of `size` bytes) is cut off: a segment the loader maps ends
// past the end of the file (an install stage stopped by a full disk leaves such a file). dlopen
// maps it all the same, and the process dies of SIGBUS once it touches the missing part. Empty
// when every segment is there, and when the file is no ELF library of this machine's class, which
// dlopen tells itself.
std::string CutOff(int fd, off_t size) {
  ElfW(Ehdr) header{};
  if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kNativeClass ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {};
  }
  const uint64_t file_size = static_cast<uint64_t>(size);
  const uint64_t table_size = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > file_size || table_size > file_size - header.e_phoff) {
    return "cut off: its program headers end past the end of the file (" + std::to_string(file_size) + " bytes)";
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (::pread(fd, segments.data(), table_size, static_cast<off_t>(header.e_phoff)) != static_cast<ssize_t>(table_size)) {
    return {};
  }
  for (const ElfW(Phdr)& segment : segments) {
    if (segment.p_type == PT_LOAD && (segment.p_offset > file_size || segment.p_filesz > file_size - segment.p_offset)) {
      return "cut off: a segment ends past the end of the file (" + std::to_string(file_size) + " bytes)";
    }
  }
  return {};
}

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

// Loads the library open at `fd` and closes `fd`.
LoadedLibrary LoadAndClose(int fd, int dlopen_flags) {
  void* handle = OpenThrough(fd, dlopen_flags);
  ::close(fd);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Failure(LoadError::kDlopenFailed, why != nullptr ? why : "dlopen failed");
  }
  return LoadedLibrary{handle, LoadError::kOk, {}};
}

// Writes all of `bytes` at `fd`; the errno of a failure, 0 when written.
int WriteAll(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return 0;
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
  if (std::string cut = CutOff(fd, st.st_size); !cut.empty()) {
    ::close(fd);
    return Failure(LoadError::kDlopenFailed, std::move(cut));
  }
  return LoadAndClose(fd, dlopen_flags);
}

LoadedLibrary LoadLibraryImage(const std::string& name, std::span<const unsigned char> image, int dlopen_flags) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return Failure(LoadError::kOpenFailed, std::string("no memory file: ") + std::strerror(errno));
  const int error = WriteAll(fd, image);
  if (error != 0) {
    ::close(fd);
    return Failure(LoadError::kOpenFailed, std::string("cannot write the memory file: ") + std::strerror(error));
  }
  return LoadAndClose(fd, dlopen_flags);
}

}  // namespace platform::devid
