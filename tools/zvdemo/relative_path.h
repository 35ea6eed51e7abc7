#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zvdemo {

// A path from the manifest, which must stay inside the folder it is joined to: relative, made of
// "/"-separated names that are not empty, "." or "..", with no "\" and no NUL. Empty otherwise.
std::optional<std::filesystem::path> InsidePath(std::string_view text);

}  // namespace zvdemo
