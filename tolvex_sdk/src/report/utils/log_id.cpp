#include "tolvex_sdk/src/report/utils/log_id.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/fs/locations.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/utils/fd_io.h"
#include "tolvex_sdk/src/report/utils/ini_file.h"
#include "utils/processes.h"
#include "utils/text.h"

namespace Tolvex {
namespace {

constexpr char kKey[] = "logid";

// A value kept once it is not empty; filled under its mutex. Each is never destroyed, so that a
// report made on a thread that outlives main still finds it.
template <typename T>
class Kept {
 public:
  template <typename Make>
  T Get(Make make) {
    std::lock_guard lock(mutex_);
    if (value_.empty()) value_ = make();
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;
};

// Opens the counter file, creating it (and giving it to the desktop user) when missing.
int OpenCounterFile(const std::filesystem::path& file) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(file.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    platform::fs::GiveToDesktopUser(fd);
    return fd;
  }
  return errno == EEXIST ? open(file.c_str(), flags) : -1;
}

bool LockExclusive(int fd) {
  int result;
  while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

std::filesystem::path GetLogIdIniPath() {
  static auto* const kept = new Kept<std::filesystem::path>;
  return kept->Get([]() -> std::filesystem::path {
    const std::string& app_key = SdkConfig().app_key;
    if (app_key.empty()) return {};
    const std::filesystem::path folder = platform::fs::AppDataDir() / "Corvane" / "TolvexConfig";
    platform::fs::CreateUserDirectories(folder);
    return folder / (app_key + ".ini");
  });
}

std::string SdkExeFileName() {
  static auto* const kept = new Kept<std::string>;
  return kept->Get([] { return utils::WideToUtf8(utils::GetExeFileName()); });
}

std::string NextLogIdIn(const std::filesystem::path& file, const std::string& section) {
  // Every call opens the file afresh: flock locks belong to the open file, so threads of one
  // process exclude each other just as processes do.
  const int fd = file.empty() ? -1 : OpenCounterFile(file);
  if (fd < 0) return "1";
  std::string next = "1";
  if (LockExclusive(fd)) {
    IniFile ini(ReadWholeFile(fd));
    const int64_t stored = LeadingInteger(ini.Get(section, kKey).value_or("0"));
    next = std::to_string(static_cast<int64_t>(static_cast<uint64_t>(stored) + 1));
    ini.Set(section, kKey, next);
    ReplaceFileContent(fd, ini.Text());
  }
  close(fd);  // releases the lock
  return next;
}

std::string NextLogId() { return NextLogIdIn(GetLogIdIniPath(), SdkExeFileName()); }

}  // namespace Tolvex
