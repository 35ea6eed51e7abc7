#include "utils/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/fs/locations.h"

namespace fs = std::filesystem;

namespace {

std::atomic<long> g_last_utc_offset{0};

constexpr std::string_view kRule = "=================================================================";

std::error_code LastError() { return {errno, std::generic_category()}; }

// Makes `dir` a real folder, replacing whatever else (a file, a link) stands at its path.
std::error_code PrepareFolder(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (fs::exists(status) && !fs::is_directory(status)) fs::remove_all(dir, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors are ignored: the log never stops the installer
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::~Logger() { Close(); }

uint32_t Logger::ProcessId() {
  static const uint32_t pid = static_cast<uint32_t>(::getpid());
  return pid;
}

void Logger::Open(std::string_view name) {
  if (writer_.joinable()) return;  // already open; the log is opened once

  // The folder lies inside the private 0700 temporary folder; the file is opened without
  // following links so that nothing planted there can redirect the log.
  const std::optional<fs::path> temp = platform::fs::PrivateTempDir();
  const fs::path corvane = temp.value_or(platform::fs::PrivateTempDirPath()) / "Corvane";
  const fs::path folder = corvane / "Zerivivo";
  path_ = folder / (std::string(name) + ".log");
  std::string reason;
  if (temp) {
    std::error_code error = PrepareFolder(corvane);
    if (!error) error = PrepareFolder(folder);
    if (!error) {
      file_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (file_ < 0) error = LastError();
    }
    if (error) reason = error.message();
  } else {
    reason = "no private temporary folder at " + corvane.parent_path().string();
  }
  // The run goes on without its log, but not without a word.
  if (!reason.empty()) fmt::print(stderr, "cannot open the log {}: {}\n", path_.string(), reason);

  running_.exchange(true);
  writer_ = std::thread(&Logger::WriterLoop, this);
  WriteRaw(fmt::format("\n\n{}\n{} log start", kRule, FormatLogTime()));
}

void Logger::Close() {
  if (file_ >= 0) WriteRaw(fmt::format("{} log end\n{}", FormatLogTime(), kRule));
  {
    // Changed under the lock so that the writer cannot test its condition in between and miss it.
    std::lock_guard lock(mutex_);
    running_.exchange(false);
  }
  if (writer_.joinable()) {
    cv_.notify_one();
    writer_.join();
  }
  if (const int file = file_.exchange(-1); file >= 0) ::close(file);
}

void Logger::WriteRaw(std::string_view text) {
  if (!running_) return;
  std::lock_guard lock(mutex_);
  queue_.emplace_back(text);
  cv_.notify_one();
}

void Logger::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return !queue_.empty() || !running_; });
    while (!queue_.empty()) {
      if (file_ >= 0) {
        std::string& line = queue_.front();
        line += '\n';
        WriteAll(file_, line);
      }
      queue_.pop_front();
    }
    if (!running_) return;
  }
}

std::string FormatLogTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  g_last_utc_offset.store(local.tm_gmtoff);
  char text[32];
  std::strftime(text, sizeof(text), "%m-%d %H:%M:%S", &local);
  return fmt::format("[{}.{:03}] ", text, millis);
}

long LastLogUtcOffset() { return g_last_utc_offset.load(); }

std::string FormatLogTime() { return FormatLogTime(std::chrono::system_clock::now()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }
