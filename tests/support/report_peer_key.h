#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The RSA key pair of the test reporting service.
namespace testsupport {

class ReportTestKey {
 public:
  // The process's pair (1024 bits, like the production key), made on first use.
  static const ReportTestKey& Instance();

  const std::string& public_pem() const { return public_pem_; }
  // The key inside a Base64 "tvx_key" (RSA, PKCS #1 v1.5); nullopt when it is not one.
  std::optional<std::string> Unwrap(std::string_view wrapped) const;

 private:
  ReportTestKey();

  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::string public_pem_;
};

// Writes the test key's public half to <sandbox>/report_pubkey.pem and points
// ZERIVIVO_REPORT_PUBKEY at it. Call before the reporting code first reads the settings, for
// instance from a test environment's SetUp.
void UseReportTestKey();

}  // namespace testsupport
