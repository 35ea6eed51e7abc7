#include "tools/zvdemo/start_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/fs/locations.h"
#include "tools/zvdemo/demo_setup.h"

namespace fs = std::filesystem;

namespace zvdemo {

std::string StartsFolder() { return platform::fs::UnderRoot("/var/log/zvdemo").string(); }

bool PrepareStartsFolder() {
  std::error_code ec;
  fs::create_directories(StartsFolder(), ec);
  if (ec) {
    fmt::print(stderr, "zvdemo: cannot create {}: {}\n", StartsFolder(), ec.message());
    return false;
  }
  if (!platform::fs::GiveToDesktopUser(StartsFolder())) {
    fmt::print(stderr, "zvdemo: cannot give {} to the desktop user\n", StartsFolder());
    return false;
  }
  return true;
}

int RecordStart(const std::string& program, const std::vector<std::string>& args) {
  return AppendRecord("starts.jsonl", {{"program", program}, {"args", args}}) ? 0 : kExitFailed;
}

bool AppendRecord(const std::string& file_name, const nlohmann::json& record) {
  // Arguments are the caller's bytes: text that is not UTF-8 is kept readable, not refused.
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  std::error_code ec;
  fs::create_directories(StartsFolder(), ec);  // normally made by the product's setup program
  const std::string file = StartsFolder() + "/" + file_name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fmt::print(stderr, "zvdemo: cannot open {}: {}\n", file, std::strerror(errno));
    return false;
  }
  // One write per line: records of several programs at once never interleave within a line.
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int write_error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    fmt::print(stderr, "zvdemo: cannot append to {}: {}\n", file, std::strerror(write_error));
    return false;
  }
  return true;
}

}  // namespace zvdemo
