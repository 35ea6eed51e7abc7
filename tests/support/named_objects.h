#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

// The file names in /dev/shm of the named objects of the installation under `root`.
std::set<std::string> NamedObjects(const std::filesystem::path& root);
// The same for this test process's root (its sandbox).
std::set<std::string> NamedObjects();

}  // namespace testsupport
