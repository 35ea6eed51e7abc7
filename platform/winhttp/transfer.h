#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/winhttp/proxy_choice.h"

namespace platform::winhttp {

// Milliseconds, 0 = no limit of its own.
struct Timeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

// Everything one request needs.
struct TransferRequest {
  bool secure = false;
  std::string host;
  uint16_t port = 0;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  std::optional<ProxyServer> proxy;
  std::string proxy_user;
  std::string proxy_password;
  Timeouts timeouts;
  std::chrono::milliseconds low_speed_time{0};
  // Every wait ends by then (kErrorTimeout).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Once set, every wait ends soon (kErrorOperationCancelled).
  const std::atomic<bool>* stop = nullptr;
  uint64_t body_length = 0;
};

// One HTTP exchange run by cpp-httplib on a worker thread of its own. The request body goes
// through a bounded buffer that Write fills and the library drains; the answer's body through
// a bounded buffer that the library fills as it arrives and Read drains. The waits apply the
// receive time-out, the low-speed rule, the deadline and the stop flag. Used from one thread (the request handle's owner).
// Every call returns 0 or a WinHTTP error number.
class Transfer {
 public:
  explicit Transfer(TransferRequest setup);
  // Ends the exchange (the connection is shut down) and waits for the worker.
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits until the request is on its way: the library asks for the body, the answer's headers
  // arrive, or the exchange ends. Errors of connecting and of the TLS set-up are returned here;
  // later ones are kept for WaitHeaders.
  uint32_t WaitSent();
  // Hands body bytes to the library; waits while its buffer is full.
  uint32_t Write(const char* data, size_t size);
  // Waits for the answer's status line and headers.
  uint32_t WaitHeaders();
  // The header block (status line, header lines, empty line, each with CR LF) and the status.
  std::string RawHeaders() const;
  int Status() const;
  // Waits until body bytes are buffered or the body has ended (`available` 0).
  uint32_t WaitData(size_t& available);
  // Takes up to `size` buffered bytes.
  size_t Read(char* out, size_t size);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace platform::winhttp
