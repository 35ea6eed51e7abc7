#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/report_peer.h"

namespace testsupport {

// A test program's reporting service, set up as the installer's start-up does: a ReportPeer
// made this process's reporting service, the client paths, then the reporting facade; the
// facade is stopped after the last test. Register one with Register().
class ReportingEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  ReportPeer& peer() { return *peer_; }

  // Hands `environment` to GoogleTest and returns it for the tests to reach the peer through.
  template <typename Environment>
  static Environment* Register(Environment* environment) {
    testing::AddGlobalTestEnvironment(environment);
    return environment;
  }

 protected:
  // First of all, before anything reads the process's settings.
  virtual void BeforeSettingsRead() {}
  // After the client paths, before the facade starts and reads its static parameters.
  virtual void BeforeInitReport() {}

 private:
  std::unique_ptr<ReportPeer> peer_;
};

}  // namespace testsupport
