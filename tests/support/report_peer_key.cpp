/*
 * Keeps the test RSA pair in a function-local static, built once on first call, and publishes its
 * public half through ZERIVIVO_REPORT_PUBKEY.
 */
#include "tests/support/report_peer_key.h"

#include <stdlib.h>

#include <fstream>

#include "tests/support/sandbox.h"

namespace testsupport {

const standin::ReportKeyPair& ReportTestKey::Instance() {
  static const standin::ReportKeyPair key;
  return key;
}

void UseReportTestKey() {
  const auto path = SandboxDir() / "report_pubkey.pem";
  std::ofstream(path, std::ios::binary) << ReportTestKey::Instance().public_pem();
  setenv("ZERIVIVO_REPORT_PUBKEY", path.c_str(), 1);
}

}  // namespace testsupport
