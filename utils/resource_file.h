#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// Writes the program's embedded resource (id, type) to `path`, replacing the file, creating
// missing parent folders. 0 on success, else an errno value: EINVAL for a missing argument,
// ENOENT for a resource the program does not hold, or the error of creating or writing the file.
// The file is opened without following a link at its path.
uint32_t WriteResourceToFile(int id, const std::wstring& path, std::wstring_view type);

}  // namespace utils
