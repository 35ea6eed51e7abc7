#pragma once

#include <filesystem>
#include <span>
#include <string>

// Loads a shared library from a file that only its owner may change. The file is opened once and
// checked through that descriptor, and the very same descriptor is what dlopen maps (through
// /proc/self/fd), so the file cannot be swapped between the check and the load. Or loads one from
// the bytes of its file in memory, with no file on disk.
namespace platform::devid {

enum class LoadError {
  kOk,
  kNotFound,     // nothing at the path, or a part of it is no folder
  kIsLink,       // the path names a symbolic link and links are not followed
  kOpenFailed,   // the file cannot be opened for another reason; no memory file can be made
                 // or written
  kUnsafe,       // not a regular file owned by root or this user, or writable by group or others
  kDlopenFailed  // the file is no loadable library (dlerror() in `detail`), or one cut off
};

struct LoadedLibrary {
  void* handle = nullptr;  // the dlopen handle when error is kOk
  LoadError error = LoadError::kOk;
  std::string detail;  // the errno text or dlerror() of a failure
};

// Opens `path` (following a link at its last part only when `follow_links`), checks it and
// dlopens it with `dlopen_flags`.
LoadedLibrary LoadCheckedLibrary(const std::filesystem::path& path, bool follow_links, int dlopen_flags);

// Writes `image`, the bytes of a library file, into an anonymous memory file (memfd_create,
// named `name`), dlopens it with `dlopen_flags` and closes the memory file again: nothing is on
// disk at any time, so nothing is left when the process is killed. The loaded mapping keeps the
// memory; /proc/self/maps names it "/memfd:<name> (deleted)".
LoadedLibrary LoadLibraryImage(const std::string& name, std::span<const unsigned char> image, int dlopen_flags);

}  // namespace platform::devid
