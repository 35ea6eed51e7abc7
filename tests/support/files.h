#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `bytes` as the whole file and returns its path.
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Runs `work` on a thread of its own that cannot pass over file permissions, as any user but
// root cannot: tests run as root, and a folder of mode 0555 or 0000 stops only such a thread
// (capabilities belong to a thread).
void WithoutPermissionOverride(const std::function<void()>& work);

}  // namespace testsupport
