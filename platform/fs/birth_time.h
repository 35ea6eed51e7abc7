#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::fs {

// When the file or folder at `path` was created (its birth time, statx STATX_BTIME, links not
// followed), in whole seconds since 1970-01-01 UTC. Empty when it cannot be read, when the file
// system keeps no birth time, or when it lies before 1970.
std::optional<uint64_t> BirthTimeSeconds(const std::filesystem::path& path);

}  // namespace platform::fs
