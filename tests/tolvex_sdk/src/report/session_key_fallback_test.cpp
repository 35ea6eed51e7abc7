#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/report_peer_codec.h"
#include "tests/support/sandbox.h"
#include "tests/tolvex_sdk/src/report/report_log_capture.h"
#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/session_key.h"

// A process whose configured public key cannot be read falls back to the built-in default key
// pair, says so in the log, and its packages still reach the service.
namespace Tolvex {
namespace {

class MissingKeyEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("ZERIVIVO_REPORT_PUBKEY", (testsupport::SandboxDir() / "no_such_key.pem").c_str(), 1);
    report_test::CaptureReportLog();
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MissingKeyEnvironment);

TEST(SessionKeyFallbackTest, UnreadableKeyFileGivesTheDefaultPairAndALogLine) {
  std::string frame;
  ASSERT_TRUE(BuildPackage("fallback", {{"k", "v"}}, frame));

  EXPECT_EQ(SessionKey().key, DefaultSessionKey().key);
  EXPECT_EQ(SessionKey().wrapped_key, DefaultSessionKey().wrapped_key);
  EXPECT_TRUE(report_test::LogContains("no_such_key.pem cannot be read"));
  EXPECT_TRUE(report_test::LogContains("using the built-in default key pair"));

  const testsupport::DecodedReport report = testsupport::DecodeReportFrame(frame);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.session_key, DefaultSessionKey().key);
  EXPECT_EQ(report.params, (testsupport::ReportEntries{{"k", "v"}}));
}

}  // namespace
}  // namespace Tolvex
