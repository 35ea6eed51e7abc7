/*
 * Builds a small X.509 certificate authority with OpenSSL. NewKey and NewCert make a P-256 key and
 * an unsigned certificate skeleton, and AddExtension attaches v3 extensions in the context of an
 * issuer. The constructor self-signs a CA certificate, while FromPem loads an existing pair and
 * checks that they match. IssueServerCert creates a fresh key and certificate per call, signed
 * with the CA's key. Every OpenSSL failure goes through Check and becomes a std::runtime_error.
 */
#include "tools/standin/certificate_authority.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace standin {
namespace {

// All failure paths share this check, so every error message is prefixed "certificate authority: "
// followed by the step that failed.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate authority: ") + what);
}

EvpPkeyPtr NewKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// The context carries both the issuer and the subject, so the authority key identifier is taken
// from the issuer certificate. That is why the subject key identifier must exist on the issuer
// before "keyid:always" is added.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "extension");
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext keeps its own copy, so the extension is freed here whether or not adding it
  // succeeded.
  X509_EXTENSION_free(extension);
  Check(added == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago for 30 days, with a random
// serial number; `issuer` is null for a self-signed one.
X509Ptr NewCert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "certificate");
  Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof(serial)) == 1, "serial");
  // Clearing the top bit of the first byte keeps the 128-bit serial positive when it is encoded as
  // an integer.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(number);
  // Starting an hour in the past means a peer whose clock lags by up to an hour still finds the
  // certificate valid.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  // 30 × 24 × 3600 = 2,592,000 seconds, which is 30 days from now.
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
        "subject");
  // A self-signed certificate names itself as issuer by reusing its own subject name.
  Check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

bool IsIpAddress(const std::string& name) {
  unsigned char address[16];
  // inet_pton accepts only numeric IPv4 or IPv6 text, and the 16-byte buffer fits either. Host
  // names such as "localhost" fail both checks.
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

CertificateAuthority::CertificateAuthority(const std::string& name) : key_(NewKey()) {
  cert_ = NewCert(key_.get(), name, nullptr);
  // The certificate is its own issuer here. Its subject key identifier is added before the
  // authority key identifier, which reads it back from the same certificate.
  AddExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert_.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  // Signing must come last, because adding any extension afterwards would invalidate the
  // signature.
  Check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "signing the CA certificate");
}

CertificateAuthority CertificateAuthority::FromPem(const std::string& cert_pem, const std::string& key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())),
                                                     BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                    BIO_free);
  Check(cert_bio != nullptr && key_bio != nullptr, "memory");
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "the CA certificate is not PEM");
  Check(key != nullptr, "the CA key is not an unencrypted PEM private key");
  // Rejects a pair whose key does not match the certificate's public key, so issued certificates
  // would verify against this CA.
  Check(X509_check_private_key(cert.get(), key.get()) == 1, "the CA key does not belong to the certificate");
  // The private constructor takes ownership of both objects.
  return CertificateAuthority(std::move(key), std::move(cert));
}

ServerCredentials CertificateAuthority::IssueServerCert(const std::vector<std::string>& names) const {
  Check(!names.empty(), "a server certificate needs a name");
  ServerCredentials credentials{nullptr, NewKey()};
  // The first name becomes the common name. All the names, including the first, go into the
  // subject alternative names.
  credentials.cert = NewCert(credentials.key.get(), names.front(), cert_.get());
  std::string alternative_names;
  for (const std::string& name : names) {
    if (!alternative_names.empty()) alternative_names += ",";
    alternative_names += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  X509* cert = credentials.cert.get();
  AddExtension(cert, cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, cert_.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert, cert_.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert, cert_.get(), NID_subject_alt_name, alternative_names);
  AddExtension(cert, cert_.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert, cert_.get(), NID_authority_key_identifier, "keyid:always");
  // The certificate carries the server's public key but is signed with the CA's private key, which
  // makes it verifiable against CertPem.
  Check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "signing a server certificate");
  return credentials;
}

std::string CertificateAuthority::CertPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr && PEM_write_bio_X509(bio, cert_.get()) == 1, "PEM");
  char* data = nullptr;
  // The returned pointer refers to the BIO's own buffer, so the bytes are copied into a string
  // before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string CertificateAuthority::KeyPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is passed, so the key is written unencrypted.
  Check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

void CertificateAuthority::WriteCertFile(const std::filesystem::path& path) const {
  // trunc replaces any earlier file content.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << CertPem();
  // A file that could not be opened or written leaves the stream bad, and that is reported here.
  Check(file.flush().good(), "writing the certificate file");
}

}  // namespace standin
