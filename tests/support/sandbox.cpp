/*
 * Fixes one sandbox folder per process on first use, reusing the parent's ZERIVIVO_ROOT in helper
 * processes, and hands out numbered per-test folders inside it.
 */
#include "tests/support/sandbox.h"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace testsupport {

const fs::path& SandboxDir() {
  static const fs::path dir = [] {
    // A helper process started by a test (ZV_TEST_SANDBOX_CHILD set) works in its parent's sandbox.
    if (getenv("ZV_TEST_SANDBOX_CHILD") != nullptr) return fs::path(getenv("ZERIVIVO_ROOT"));
    std::string pattern = (fs::temp_directory_path() / "zvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return dir;
}

fs::path MakeTestDir(const std::string& name) {
  static std::atomic<int> counter{0};
  // The shared counter keeps names distinct: two calls with "copy" give t/copy-0 and then
  // t/copy-1.
  fs::path dir = SandboxDir() / "t" / (name + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace testsupport
