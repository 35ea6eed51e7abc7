/*
 * Whole-file binary reads and writes, and a way to run work on a thread of its own that has lost
 * the capabilities that let root pass over file permissions.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, hence the empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the path is returned; a write failure is not reported.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

void WithoutPermissionOverride(const std::function<void()>& work) {
  std::thread([&work] {
    // Raw system calls act on the calling thread only.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      // Only the effective set is cleared.
      data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    // If either ASSERT fails, the lambda returns before work runs.
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    work();
  }).join();
}

}  // namespace testsupport
