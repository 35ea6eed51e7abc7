// A process that exits while detached threads are mid-transfer ends cleanly: neither libcurl's
// nor OpenSSL's global state is torn down under them (the helper ends with 3 when OpenSSL's
// clean-up runs).
#include <gtest/gtest.h>

#include "tests/support/line_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_http_server.h"

namespace {

using testsupport::Fault;
using testsupport::Route;
using testsupport::Scheme;
using testsupport::TestHttpServer;

TEST(HttpExitTest, ReturningFromMainDuringTransfersExitsZero) {
  testsupport::SharedTestCaFile();  // the helper inherits ZERIVIVO_CA_FILE
  TestHttpServer server(Scheme::kHttps);
  server.SetRoute("/stall", Route{.faults = {Fault{.kind = Fault::Kind::kStall, .after_bytes = -1}}});
  testsupport::LinePeer peer(ZV_HTTP_EXIT_PEER_PATH);
  constexpr int kThreads = 4;
  EXPECT_EQ(peer.Ask("post " + server.Url("/stall") + " " + std::to_string(kThreads)), "started");
  // Every thread is inside its transfer once the server holds every request.
  ASSERT_TRUE(server.WaitForRequests(kThreads));
  // A sanitizer report would end the helper with another status.
  EXPECT_EQ(peer.Finish(), 0);
}

}  // namespace
