/*
 * Helpers shared by the 7-Zip tests: a library loaded once from the embedded bytes, file writing,
 * a runner for the external 7z tool, a snapshot of a file tree for comparison, and seeded bytes.
 */
#include "tests/platform/sevenzip/sevenzip_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/process/spawn.h"
#include "platform/sevenzip/library.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "utils/resource_file.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace sevenzip_test {

const platform::sevenzip::Library& EmbeddedLibrary() {
  // The function-local static runs the lambda on the first call only, and later calls share the
  // result. It is allocated and never deleted, so it stays loaded until the process exits.
  static const platform::sevenzip::Library* const library = [] {
    const fs::path dir = testsupport::MakeTestDir("embedded-7z");
    fs::permissions(dir, fs::perms::owner_all);
    const fs::path file = dir / "7z.so";
    // WriteResourceToFile takes wide strings, hence the conversions; a nonzero result throws, so a
    // failed write fails the first test that needs the library.
    if (utils::WriteResourceToFile(platform::sevenzip::kLibraryResourceId, utils::Utf8ToWide(file.string()),
                                   utils::Utf8ToWide(platform::sevenzip::kLibraryResourceType)) != 0) {
      throw std::runtime_error("cannot write the embedded 7-Zip library");
    }
    return new platform::sevenzip::Library(file);  // never unloaded
  }();
  return *library;
}

fs::path PutFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  return testsupport::WriteFile(path, bytes);
}

int Run7z(const std::vector<std::string>& args, const fs::path& folder) {
  // Output and errors both go to /dev/null; O_CLOEXEC keeps this descriptor from reaching other
  // children, and it is closed once Start returns.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::process::StartOptions options;
  options.working_dir = folder;
  options.stdout_fd = null_fd;
  options.stderr_fd = null_fd;
  // The caller's arguments come first and -bd -y last; e.g. {"t", "x.7z"} runs 7z t x.7z -bd -y.
  std::vector<std::string> all = {"-bd", "-y"};
  all.insert(all.begin(), args.begin(), args.end());
  const platform::process::StartResult started = platform::process::Start("7z", all, options);
  ::close(null_fd);
  // A tool that did not start gives -1, so callers expecting 0 fail.
  return started.child.valid() ? started.child.Wait() : -1;
}

Tree Snapshot(const fs::path& root, const fs::path& skip) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    // At skip, disable_recursion_pending keeps the iterator from entering it, so neither the
    // folder nor anything in it is recorded.
    if (!skip.empty() && path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = fs::relative(path, root).string();
    // lstat does not follow links, so a link is recorded by its target rather than by what it
    // points to.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      tree[relative] = Entry{'l', 0, fs::read_symlink(path).string()};
    } else if (S_ISDIR(st.st_mode)) {
      tree[relative] = Entry{'d', 0, {}};
    } else {
      // Only files keep permission bits, masked to 07777 so setuid, setgid and sticky are
      // compared; folders and links record 0.
      tree[relative] = Entry{'f', static_cast<mode_t>(st.st_mode & 07777), testsupport::ReadFile(path)};
    }
  }
  return tree;
}

std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Only whole 8-byte words are filled; e.g. a size of 20 fills bytes 0 to 15 and leaves the last
  // 4 as zero.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  return bytes;
}

}  // namespace sevenzip_test
