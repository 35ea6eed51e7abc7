#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Stand-ins of the maker's services for tests and the local demo services.
namespace standin {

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

// A certificate authority made at run time (P-256 key, self-signed, valid from an hour ago for
// a month) that issues server certificates. Throws std::runtime_error when OpenSSL fails.
class CertificateAuthority {
 public:
  // `name` becomes the CA certificate's common name.
  explicit CertificateAuthority(const std::string& name);
  // An existing CA: its certificate and private key in PEM form.
  static CertificateAuthority FromPem(const std::string& cert_pem, const std::string& key_pem);

  // A server certificate for `names`: IP addresses become IP entries of the subject alternative
  // names, everything else DNS entries.
  ServerCredentials IssueServerCert(const std::vector<std::string>& names) const;
  // The CA certificate in PEM form.
  std::string CertPem() const;
  // The CA's private key in PEM form (PKCS #8, unencrypted), for handing the CA to another
  // program.
  std::string KeyPem() const;
  // Writes the CA certificate in PEM form to `path`.
  void WriteCertFile(const std::filesystem::path& path) const;

 private:
  CertificateAuthority(EvpPkeyPtr key, X509Ptr cert) : key_(std::move(key)), cert_(std::move(cert)) {}

  EvpPkeyPtr key_;
  X509Ptr cert_;
};

}  // namespace standin
