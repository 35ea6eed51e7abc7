#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tolvex_sdk/src/report/uploader.h"

// The reporting service's transport: one TCP connection per attempt, which carries one request
// frame and then the service's reply until it closes the connection.
namespace Tolvex {

// The longest waits of one attempt.
struct TcpTimeouts {
  std::chrono::milliseconds connect;  // for the connection
  std::chrono::milliseconds receive;  // for each piece of the reply (and each send)
  std::chrono::milliseconds reply;    // for the whole reply, from the end of the request
};

// 3 s / 3 s / 10 s while the transport manager runs; 0.5 s / 0.5 s / 2 s while it stops.
TcpTimeouts TimeoutsFor(bool manager_active);

// A reply never legitimately passes one frame (16-bit length); a longer one fails the attempt.
inline constexpr size_t kMaxReplySize = 65535;

class TcpUploader : public TolvexUploader {
 public:
  bool Send(const std::string& host, int port, const std::string& content, std::string* reply,
            bool manager_active) override;

  // The attempt itself, with the given waits. Fails without connecting for empty content, and
  // when the host name does not resolve to an IPv4 address (the first one is used). Receive
  // failures (a time-out included) are printed as "recv failed with error: <errno>".
  static bool SendWith(const std::string& host, int port, const std::string& content, std::string* reply,
                       const TcpTimeouts& timeouts);
};

}  // namespace Tolvex
