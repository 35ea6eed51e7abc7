#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

// "[MM-DD hh:mm:ss.mmm] " in local time: 21 characters.
std::string FormatLogTime();
std::string FormatLogTime(std::chrono::system_clock::time_point when);

// The local time's offset from UTC, in seconds, that the last time stamp used (0 before the
// first). A fatal-signal handler, which may not call localtime, stamps its line with it.
long LastLogUtcOffset();

// The calling thread's id as the system numbers threads.
uint32_t CurrentThreadId();

// The format text of a log call together with the name of the function that makes the call.
// The text is checked against the argument types at compile time.
template <typename... Args>
struct LogFormat {
  template <typename Text>
  consteval LogFormat(const Text& text, const char* caller = __builtin_FUNCTION())  // NOLINT: implicit on purpose
      : format(text), function(caller) {}

  fmt::format_string<Args...> format;
  const char* function;
};

// The installer's process-wide diagnostic log: an append-only file in the private temporary
// folder, fed through a queue and written by one writer thread. Lines are formatted on the
// calling thread, written and flushed in the order they were queued.
class Logger {
 public:
  Logger() = default;
  // Closes the log (end banner, writer joined) if the process ends without Close.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static Logger& Instance();

  // Opens <temp>/Corvane/Zerivivo/<name>.log for appending and starts the writer. A file that
  // cannot be opened is named on standard error with the reason, once; the logger then runs
  // without a file and its lines are lost.
  void Open(std::string_view name);
  // Queues the end banner, stops and joins the writer, closes the file.
  void Close();

  template <typename... Args>
  void Log(fmt::format_string<Args...> format, const char* function, uint32_t thread_id,
           const Args&... args) {
    if (!running_) return;
    std::lock_guard lock(mutex_);
    std::string message = fmt::vformat(format, fmt::make_format_args(args...));
    queue_.push_back(fmt::format("{}[{}.{}][{}]: {}", FormatLogTime(), thread_id, ProcessId(), function,
                                 message));
    cv_.notify_one();
  }

  void WriteRaw(std::string_view text);

  const std::filesystem::path& path() const { return path_; }
  // The open log file's descriptor, -1 when none is open: for a fatal-signal handler's single
  // write, which cannot go through the queue.
  int descriptor() const { return file_.load(); }

 private:
  static uint32_t ProcessId();
  void WriterLoop();

  std::filesystem::path path_;
  std::atomic<int> file_{-1};
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread writer_;
  std::deque<std::string> queue_;
};


// The one way to log: Log("[cmd]: {}", command_line).
template <typename... Args>
void Log(LogFormat<std::remove_cvref_t<Args>...> format, Args&&... args) {
  Logger::Instance().Log(format.format, format.function, CurrentThreadId(), args...);
}
