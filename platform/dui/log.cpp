/*
 * Keeps one process-wide sink behind a mutex, with both created on first use.
 */
#include "platform/dui/log.h"

#include <cstdio>
#include <mutex>

namespace dui {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

void LogLine(std::string_view line) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    // The sink runs with the mutex held, so it must not call LogLine itself.
    Sink()(line);
    return;
  }
  std::fprintf(stderr, "dui: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace dui
