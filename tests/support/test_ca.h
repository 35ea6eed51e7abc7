#pragma once

#include <filesystem>
#include <string>

#include "tools/standin/certificate_authority.h"

namespace testsupport {

using standin::EvpPkeyPtr;
using standin::ServerCredentials;
using standin::X509Ptr;

// A certificate authority made at test time that issues server certificates.
class TestCa : public standin::CertificateAuthority {
 public:
  explicit TestCa(const std::string& name = "Zerivivo Test CA") : CertificateAuthority(name) {}
};

// The test process's CA, made on first use. Its certificate is written to
// <sandbox>/test-ca.pem and ZERIVIVO_CA_FILE is set to that file, so every HTTPS client of the
// program trusts the loopback test servers. First use should come before other threads read
// the environment.
const TestCa& SharedTestCa();
const std::filesystem::path& SharedTestCaFile();

}  // namespace testsupport
