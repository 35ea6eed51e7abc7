#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

// The installer's one way to report an event: an event code and its parameters. The event also
// carries the common parameters (common_params.h) and the SDK's own keys.
//
//   EventReporter::Instance().ReportEvent("dt_clck", {{"page_id", "popup_install"}, ...});
class EventReporter {
 public:
  using Params = std::map<std::string, std::string>;

  static EventReporter& Instance();

  // Reports with priority 0 and never waits for the network. Until the first event has gone
  // through the SDK, every event is handed to a thread of its own (the first report makes the
  // machine id and may take a moment); from then on, and once shut-down has begun, it is
  // reported on the calling thread.
  // The values of a "cgi_monitor" event are cut to kCgiMonitorValueLimit bytes first.
  void ReportEvent(const std::string& event_code, const Params& params);

  // Where events go instead of the SDK while set (tests record them here); an empty function
  // restores the SDK. Safe to call from any thread.
  using Sink = std::function<void(const std::string& event_code, const Params& params)>;
  static void SetSinkForTesting(Sink sink);

 private:
  EventReporter() = default;
};

namespace reporting {

// The longest value of a "cgi_monitor" parameter: requests and answers of any size would
// otherwise be copied into every report and stored.
inline constexpr size_t kCgiMonitorValueLimit = 4096;

// `params` with every value longer than kCgiMonitorValueLimit bytes cut to that length, or
// shorter so as not to split a UTF-8 character.
EventReporter::Params CutCgiMonitorValues(const EventReporter::Params& params);

}  // namespace reporting
