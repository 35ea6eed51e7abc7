/*
 * SetUp keeps an order: the peer sets the key and address variables before client paths and the
 * facade read them. TearDown stops the facade before freeing the peer.
 */
#include "tests/support/reporting_environment.h"

#include "reporting/report_setup.h"
#include "utils/client_paths.h"

namespace testsupport {

void ReportingEnvironment::SetUp() {
  BeforeSettingsRead();
  peer_ = std::make_unique<ReportPeer>();
  peer_->StartAsThisProcessService();
  ClientPaths::Instance().Init(L"Zerivivo");
  BeforeInitReport();
  InitReport();
}

void ReportingEnvironment::TearDown() {
  UninitReport();
  peer_.reset();
}

}  // namespace testsupport
