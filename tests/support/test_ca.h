#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// A server certificate and its private key.
struct ServerCredentials {
  X509Ptr cert;
  EvpPkeyPtr key;
};

// A certificate authority made at test time (P-256 key, self-signed, valid from an hour ago for
// a month) that issues server certificates.
class TestCa {
 public:
  // `name` becomes the CA certificate's common name.
  explicit TestCa(const std::string& name = "Zerivivo Test CA");

  // A server certificate for `names`: IP addresses become IP entries of the subject alternative
  // names, everything else DNS entries.
  ServerCredentials IssueServerCert(const std::vector<std::string>& names) const;
  // The CA certificate in PEM form.
  std::string CertPem() const;
  // Writes the CA certificate in PEM form to `path`.
  void WriteCertFile(const std::filesystem::path& path) const;

 private:
  EvpPkeyPtr key_;
  X509Ptr cert_;
};

// The test process's CA, made on first use. Its certificate is written to
// <sandbox>/test-ca.pem and ZERIVIVO_CA_FILE is set to that file, so every HTTPS client of the
// program trusts the loopback test servers. First use should come before other threads read
// the environment.
const TestCa& SharedTestCa();
const std::filesystem::path& SharedTestCaFile();

}  // namespace testsupport
