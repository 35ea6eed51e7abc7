#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform::sevenzip {
class Library;
}

namespace sevenzip_test {

// The 7-Zip library embedded in the test program, written out once into a private folder of the
// sandbox and loaded from there.
const platform::sevenzip::Library& EmbeddedLibrary();

// Writes `bytes` as the whole file, making its folder first. The file's path.
std::filesystem::path PutFile(const std::filesystem::path& path, const std::string& bytes);

// `size` bytes from a generator seeded with `seed` (the last size % 8 bytes stay 0): content that
// does not compress, the same for the same seed.
std::string RandomBytes(size_t size, uint64_t seed);

// Runs the `7z` tool (p7zip-full) with `args` in `folder`, without a shell and with its output
// dropped. Its exit code.
int Run7z(const std::vector<std::string>& args, const std::filesystem::path& folder);

// One entry of a file tree: 'd' folder, 'f' file, 'l' link; permission bits (files only); the
// content of a file or the target of a link.
struct Entry {
  char type;
  mode_t permissions;
  std::string content;

  friend bool operator==(const Entry&, const Entry&) = default;
};
using Tree = std::map<std::string, Entry>;  // by path relative to the root

// Everything beneath `root`, links not followed; the folder `skip` and what it holds is left out.
Tree Snapshot(const std::filesystem::path& root, const std::filesystem::path& skip = {});

}  // namespace sevenzip_test
