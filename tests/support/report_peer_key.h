#pragma once

#include "tools/standin/report_key.h"

// The RSA key pair of the test reporting service.
namespace testsupport {

class ReportTestKey {
 public:
  // The process's pair, made on first use.
  static const standin::ReportKeyPair& Instance();
};

// Writes the test key's public half to <sandbox>/report_pubkey.pem and points
// ZERIVIVO_REPORT_PUBKEY at it. Call before the reporting code first reads the settings, for
// instance from a test environment's SetUp.
void UseReportTestKey();

}  // namespace testsupport
