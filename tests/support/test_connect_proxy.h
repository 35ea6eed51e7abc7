#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A loopback HTTP proxy on an ephemeral port of 127.0.0.1 that answers CONNECT requests and
// tunnels each of them to one test server, whatever host the request names (so a test can send
// a request for an address that refuses connections through it). Other methods get 405.
// Counts tunnels and keeps the targets asked for. Stopping ends every tunnel.
class TestConnectProxy {
 public:
  explicit TestConnectProxy(int target_port);
  ~TestConnectProxy();
  TestConnectProxy(const TestConnectProxy&) = delete;
  TestConnectProxy& operator=(const TestConnectProxy&) = delete;

  int Port() const;
  // "127.0.0.1:<port>"
  std::string Address() const;
  // Tunnels opened so far.
  int64_t Tunnels() const;
  // The "host:port" of each CONNECT request, in order.
  std::vector<std::string> Targets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
