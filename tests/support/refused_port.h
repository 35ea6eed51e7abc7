#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A loopback port where nothing listens while the object lives: the socket is bound (so no one
// else gets the port) and never listens, so every connection to it is refused.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><path>".
  std::string Url(const std::string& path) const;

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
