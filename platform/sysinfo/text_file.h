#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sysinfo {

// The whole content of a proc or sys file (these report no size, so it is read to its end), at
// most `limit` bytes; empty when the file cannot be opened or read or is larger.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path, size_t limit = size_t{1} << 24);

// The text without leading and trailing blanks, tabs and line ends.
std::string_view Trim(std::string_view text);

// The file's content trimmed; empty when it cannot be read.
std::optional<std::string> ReadValueFile(const std::filesystem::path& path);

}  // namespace platform::sysinfo
