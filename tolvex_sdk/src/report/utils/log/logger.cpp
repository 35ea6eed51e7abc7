/*
 * Runs the SDK log. Any thread fills the Logger's queue through Enqueue, and one writer thread
 * drains it into a file beside the executable. When the file grows past kLogRotateSize it is moved
 * to a .bak copy. ConfigureSdkLog either turns logging off or routes the report log sink into this
 * queue. The instance is made on first use and never freed; an exit handler stops and joins the
 * writer, after which further messages are dropped.
 */
#include "tolvex_sdk/src/report/utils/log/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include "tolvex_sdk/src/report/report_log.h"
#include "utils/logger.h"

namespace Tolvex {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNameLength = 259;
// Indexed by the level clamped to 0 to 3, so levels 0 and 1 both print as Info and anything above
// 3 prints as Error.
constexpr std::array<const char*, 4> kLevelWords = {"Info", "Info", "Warn", "Error"};

std::atomic<bool> g_log_disabled{false};
std::atomic<bool> g_log_stopped{false};
Logger* g_instance = nullptr;  // set once, by Logger::Instance

// File and function names are cut to kMaxNameLength (259) characters; a null name becomes empty.
std::string CutName(const char* name) {
  std::string text = name != nullptr ? name : "";
  if (text.size() > kMaxNameLength) text.resize(kMaxNameLength);
  return text;
}

// The part of a source path after its last "/" (all of it when there is none).
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

fs::path DefaultLogPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the path is the bare file name, relative to the working
  // directory.
  return (ec ? fs::path() : exe.parent_path()) / "tolvex_report.log";
}

void TearDownInstance() {
  // Set first so that LogEnabled turns false and new LogStream messages are skipped before the
  // writer is joined.
  g_log_stopped.store(true);
  g_instance->Shutdown();
}

void ToSdkLog(int level, const char* file, const char* function, int line, std::string_view text) {
  if (!LogEnabled()) return;
  Logger::Instance().Enqueue(level, file, function, line, static_cast<int>(CurrentThreadId()), std::string(text));
}

}  // namespace

LogTime LogTime::Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Example: 1700000000123 ms gives 1700000000 seconds and millisecond 123.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return LogTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min,         local.tm_sec,     static_cast<int>(ms % 1000)};
}

void WriteLogTime(std::ostream& out, const LogTime& time) {
  out << fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}", time.year, time.month, time.day, time.hour,
                     time.minute, time.second, time.millisecond);
}

bool LogEnabled() { return !g_log_disabled.load() && !g_log_stopped.load(); }

void ConfigureSdkLog(bool debug) {
  if (!debug) {
    g_log_disabled.store(true);
    return;
  }
  // With debug on, report log output goes to ToSdkLog. Logging is on by default, so no flag needs
  // setting.
  SetReportLogSink(&ToSdkLog);
}

Logger& Logger::Instance() {
  // Never destroyed: other threads may still log while the process exits. The exit handler only
  // stops and joins the writer, after which Enqueue drops what comes.
  static Logger* const instance = [] {
    g_instance = new Logger(DefaultLogPath());
    // Registered only after g_instance is set, so the handler always finds a logger.
    std::atexit(&TearDownInstance);
    return g_instance;
  }();
  return *instance;
}

Logger::Logger(fs::path path) : path_(std::move(path)) {
  // The start message is queued once the writer exists, and the writer takes it on its first pass.
  writer_ = std::thread([this] { Run(); });
  Enqueue(kLogStartLevel, __FILE__, "Tolvex::Logger::Start", __LINE__, static_cast<int>(CurrentThreadId()),
          "Start...");
}

Logger::~Logger() { Shutdown(); }

void Logger::Enqueue(int level, const char* file, const char* function, int line, int thread_id, std::string text) {
  // Built outside the lock. Its time is taken when the message is queued, not when it is written.
  LogMessage message{level, CutName(file), CutName(function), line, thread_id, std::move(text), LogTime::Now()};
  {
    std::lock_guard lock(mutex_);
    // After Shutdown, messages are dropped here instead of being queued.
    if (stopped_) return;
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
}

void Logger::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void Logger::Run() {
  std::ofstream out(path_, std::ios::app);
  for (;;) {
    std::deque<LogMessage> batch;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      while (!stopped_ && queue_.empty()) {
        // The one-second bound only re-checks the condition; the real wakes come from Enqueue and
        // Shutdown.
        wake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1));
      }
      batch.swap(queue_);
      // stopped_ is read under the same lock as the swap. The last batch therefore holds every
      // message queued before Shutdown, and the loop ends after writing it.
      stopping = stopped_;
    }
    WriteBatch(out, batch);
    if (stopping) break;
    const std::streamoff length = out.tellp();
    // Checked once per batch, so the file can pass kLogRotateSize by one batch before it is moved
    // to .bak and a fresh file is opened.
    if (length > static_cast<std::streamoff>(kLogRotateSize)) {
      out.close();
      Rotate();
      out.open(path_, std::ios::trunc);
    }
  }
  WriteLogTime(out, LogTime::Now());
  out << " End...\n";
  out.flush();
  out.close();
  std::error_code ec;
  // The closing line can push the file over the limit; in that case it is also rotated at exit.
  if (fs::is_regular_file(path_, ec) && fs::file_size(path_, ec) > kLogRotateSize && !ec) Rotate();
}

void Logger::WriteBatch(std::ostream& out, const std::deque<LogMessage>& batch) const {
  for (const LogMessage& message : batch) {
    WriteLogTime(out, message.time);
    const auto word = kLevelWords[static_cast<size_t>(std::clamp(message.level, 0, 3))];
    out << fmt::format(" [tid={}][{}][{}:{}@:{}] ", message.thread_id, word, BaseName(message.file),
                       message.function, message.line)
        << message.text << '\n';
    // Flushed after each message, so every line reaches the file before the next one is formatted.
    out.flush();
  }
}

void Logger::Rotate() const {
  fs::path backup = path_;
  backup += ".bak";
  std::error_code ec;
  // The old backup is removed only when there is a current log to take its place; errors are
  // swallowed through ec.
  if (fs::exists(path_, ec)) fs::remove(backup, ec);
  fs::rename(path_, backup, ec);
}

}  // namespace Tolvex
