#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// Writes the program's embedded resource (id, type) to `path`, replacing the file, creating
// missing parent folders. 0 on success, else an errno value: EINVAL for a missing argument,
// ENOENT for a resource the program does not hold, or the error of creating or writing the file.
// What stands at the path (a file, a link) is removed first and the file created anew, so a
// process that has the old file mapped keeps its copy and a planted link is never followed.
uint32_t WriteResourceToFile(int id, const std::wstring& path, std::wstring_view type);

}  // namespace utils
