/*
 * Implements the scoped log message. It records level, place and thread when made, appends text
 * only while the SDK log is on, and hands the finished text to the Logger queue from its
 * destructor.
 */
#include "tolvex_sdk/src/report/utils/log/log_stream.h"

#include <fmt/format.h>

#include <utility>

#include "tolvex_sdk/src/report/utils/log/logger.h"
#include "utils/logger.h"

namespace Tolvex {

LogStream::LogStream(int level, const char* function, const char* file, int line)
    : level_(level), function_(function), file_(file), line_(line), thread_id_(static_cast<int>(CurrentThreadId())) {
  if (LogEnabled()) text_.reserve(512);
}

LogStream::~LogStream() {
  if (!LogEnabled()) return;
  // LogEnabled is checked again here, so a message begun before the log stopped is dropped instead
  // of queued.
  Logger::Instance().Enqueue(level_, file_, function_, line_, thread_id_, std::move(text_));
}

LogStream& LogStream::operator<<(std::string_view text) {
  if (LogEnabled()) text_ += text;
  return *this;
}

LogStream& LogStream::operator<<(uint64_t number) {
  if (LogEnabled()) fmt::format_to(std::back_inserter(text_), "{}", number);
  return *this;
}

}  // namespace Tolvex
