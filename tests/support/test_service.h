#pragma once

#include "tests/support/test_http_server.h"

namespace testsupport {

// Points every service address of the installer at loopback test servers for the life of this
// object: the production base at `server`, the test base (taken when "api_debug_mode" is set)
// at `test_server`, or at `server` too when none is given. The built-in addresses come back
// when it is destroyed.
class UseTestService {
 public:
  explicit UseTestService(const TestHttpServer& server, const TestHttpServer* test_server = nullptr);
  ~UseTestService();
  UseTestService(const UseTestService&) = delete;
  UseTestService& operator=(const UseTestService&) = delete;
};

}  // namespace testsupport
