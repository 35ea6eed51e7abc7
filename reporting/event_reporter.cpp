/*
 * Routes each event either to a test sink or to the Tolvex SDK, after trimming cgi_monitor values.
 * A process-wide flag switches from one thread per event to the calling thread once the first
 * threaded report has returned.
 */
#include "reporting/event_reporter.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "reporting/report_threads.h"
#include "tolvex_sdk/src/report/tolvex_client.h"

namespace {

constexpr char kCgiMonitor[] = "cgi_monitor";
constexpr Tolvex::RequestPriority kPriority = 0;

// Set once the first deferred report has returned from the SDK; never reset.
std::atomic<bool> g_ready{false};

std::mutex g_sink_mutex;
EventReporter::Sink g_sink;  // guarded by g_sink_mutex

EventReporter::Sink CurrentSink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

EventReporter& EventReporter::Instance() {
  static EventReporter reporter;
  return reporter;
}

void EventReporter::ReportEvent(const std::string& event_code, const Params& params) {
  std::optional<Params> cut;
  if (event_code == kCgiMonitor) cut = reporting::CutCgiMonitorValues(params);
  const Params& event = cut ? *cut : params;
  // The sink is checked after the cut, so tests record the values exactly as the SDK would get
  // them.
  if (const Sink sink = CurrentSink()) {
    sink(event_code, event);
    return;
  }

  if (g_ready.load()) {
    TolvexClient::Report(event_code, event, kPriority);
    return;
  }
  // Until g_ready is set, every event gets its own thread. The lambda holds copies of the code and
  // parameters, because the caller's map may be gone by the time it runs.
  const bool started = reporting::ReportThreads::Instance().Start([event_code, event] {
    TolvexClient::Report(event_code, event, kPriority);
    g_ready.store(true);
  });
  // When the thread is refused, the report runs here, so the event is not dropped.
  if (!started) TolvexClient::Report(event_code, event, kPriority);
}

void EventReporter::SetSinkForTesting(Sink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

namespace reporting {

EventReporter::Params CutCgiMonitorValues(const EventReporter::Params& params) {
  EventReporter::Params cut = params;
  for (auto& [key, value] : cut) {
    if (value.size() <= kCgiMonitorValueLimit) continue;
    size_t length = kCgiMonitorValueLimit;
    // Back over at most three continuation bytes to the start of the character that is cut.
    for (int i = 0; i < 3 && length > 0 && IsContinuationByte(value[length]); ++i) --length;
    value.resize(length);
  }
  return cut;
}

}  // namespace reporting
