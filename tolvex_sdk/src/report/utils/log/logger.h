#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

// The reporting SDK's own diagnostic log: "tolvex_report.log" beside the running executable,
// kept only in debug mode. Producers queue messages; one writer thread writes them as lines and
// rotates the file to a single ".bak" copy once it passes kLogRotateSize.
namespace Tolvex {

// Level of the logger's own start message; the reporting code uses levels 1-3 (report_log.h).
inline constexpr int kLogStartLevel = 0;

// The file is rotated after a batch that leaves it larger than this.
inline constexpr std::uintmax_t kLogRotateSize = 8388608;

// Local calendar time of a message, taken when it is queued.
struct LogTime {
  int year = 0;  // four digits
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  static LogTime Now();
};

// "YYYY-MM-DD hh:mm:ss:mmm" (23 characters, a colon before the milliseconds).
void WriteLogTime(std::ostream& out, const LogTime& time);

// Whether messages are made at all: not after ConfigureSdkLog(false), and not once the process's
// log has been torn down at exit.
bool LogEnabled();

// Set once by the SDK's set-up. debug false switches the SDK log off for the rest of the process:
// no message is made, no file opened, no thread started. debug true also routes the reporting
// code's messages (ReportLog) into the SDK log.
void ConfigureSdkLog(bool debug);

class Logger {
 public:
  // The process's log beside the executable, made (file writer started, "Start..." queued) on
  // first use. Torn down at process exit: the writer writes what is queued and the end line and
  // is joined; the object itself stays, so late callers find a stopped log, never a dead one.
  static Logger& Instance();

  // A log writing to `path`: starts the writer and queues the start message.
  explicit Logger(std::filesystem::path path);
  ~Logger();  // Shutdown
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Queues one message stamped with the current time. File and function names are cut to 259
  // characters. Dropped once the log is shut down.
  void Enqueue(int level, const char* file, const char* function, int line, int thread_id, std::string text);

  // Stops taking messages; the writer writes what is still queued, the end line, closes and
  // (above kLogRotateSize) rotates; then it is joined. Later calls do nothing.
  void Shutdown();

  const std::filesystem::path& path() const { return path_; }

 private:
  struct LogMessage {
    int level = 0;
    std::string file;
    std::string function;
    int line = 0;
    int thread_id = 0;
    std::string text;
    LogTime time;
  };

  void Run();
  void WriteBatch(std::ostream& out, const std::deque<LogMessage>& batch) const;
  void Rotate() const;

  const std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<LogMessage> queue_;
  bool stopped_ = false;  // guarded by mutex_
  std::thread writer_;
};

}  // namespace Tolvex
