/*
 * Binds the shared decoder to the process-wide test key pair, so callers need not pass one.
 */
#include "tests/support/report_peer_codec.h"

#include "tests/support/report_peer_key.h"

namespace testsupport {

DecodedReport DecodeReportFrame(std::string_view frame) {
  return standin::DecodeReportFrame(frame, ReportTestKey::Instance());
}

}  // namespace testsupport
