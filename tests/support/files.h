#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `bytes` as the whole file and returns its path.
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testsupport
