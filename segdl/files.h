#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace segdl {

// True for an empty path; otherwise creates every missing folder along `path` and is true when
// that completes without error.
bool CreateDirectories(const std::string& path);

// The stream of `path` opened with the C runtime's `mode` ("rb", "rb+", ...), not inherited by
// child processes and never through a symbolic link at `path`; none when either text is empty,
// the file cannot be opened or `path` is a link.
FILE* OpenFile(const std::string& path, const std::string& mode);

// Makes `path` a file of exactly `size` bytes, creating its folders as needed; a link at `path`
// is refused. An existing file keeps its bytes up to `size` and is cut or extended to it.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

}  // namespace segdl
