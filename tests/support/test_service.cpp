/*
 * Sets the production and test service bases from the servers' root URLs, the test one falling
 * back to `server`; destruction clears the override.
 */
#include "tests/support/test_service.h"

#include "src/impl/http/service_url.h"

namespace testsupport {

UseTestService::UseTestService(const TestHttpServer& server, const TestHttpServer* test_server) {
  http::SetServiceBasesForTesting(
      http::ServiceBases{server.Url(""), (test_server != nullptr ? *test_server : server).Url("")});
}

UseTestService::~UseTestService() { http::SetServiceBasesForTesting(std::nullopt); }

}  // namespace testsupport
