#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace segdl {

// True for an empty path; otherwise creates every missing folder along `path` and is true when
// that completes without error.
bool CreateDirectories(const std::string& path);

// The stream of `path` opened with the C runtime's `mode` ("rb", "rb+", ...), not inherited by
// child processes; none when either text is empty or the file cannot be opened.
FILE* OpenFile(const std::string& path, const std::string& mode);

// Makes `path` a file of exactly `size` bytes, creating its folders as needed. An existing file
// keeps its bytes up to `size` and is cut or extended to it.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

}  // namespace segdl
