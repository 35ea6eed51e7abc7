#pragma once

#include <cstdint>
#include <memory>

#include "tools/standin/report_key.h"
#include "tools/zvservices/json_lines.h"

namespace zvservices {

// The reporting service on 127.0.0.1: one framed request per TCP connection, decoded with the
// service's key pair, appended to `events` and accepted with a reply (result 0). A request that
// does not decode is recorded with its error and gets no reply.
class ReportService {
 public:
  ReportService(const standin::ReportKeyPair& key, JsonLines& events);
  ~ReportService();
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // Listens on `port` (0: any free port) and serves on threads of its own; throws
  // std::runtime_error when it cannot listen. Returns the port.
  uint16_t Start(uint16_t port);
  // Closes the listener and every connection and joins every thread.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zvservices
