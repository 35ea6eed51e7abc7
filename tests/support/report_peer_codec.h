#pragma once

#include <string_view>

#include "tools/standin/report_codec.h"

// The reporting service's side of the protocol, for tests, with the test key pair.
namespace testsupport {

using standin::DecodedReport;
using standin::EncodeReplyEnvelope;
using standin::EncodeReplyFrame;
using standin::EncodeResponsePackageValue;
using standin::EncodeVerdictFrame;
using standin::ReportEntries;

// standin::DecodeReportFrame with the test key pair (report_peer_key.h).
DecodedReport DecodeReportFrame(std::string_view frame);

}  // namespace testsupport
