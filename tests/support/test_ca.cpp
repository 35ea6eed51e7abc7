#include "tests/support/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace testsupport {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EvpPkeyPtr NewKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "extension");
  const int added = X509_add_ext(cert, extension, -1);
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
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(number);
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
        "subject");
  Check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

bool IsIpAddress(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& name) : key_(NewKey()) {
  cert_ = NewCert(key_.get(), name, nullptr);
  AddExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert_.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "signing the CA certificate");
}

ServerCredentials TestCa::IssueServerCert(const std::vector<std::string>& names) const {
  Check(!names.empty(), "a server certificate needs a name");
  ServerCredentials credentials{nullptr, NewKey()};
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
  Check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "signing a server certificate");
  return credentials;
}

std::string TestCa::CertPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr && PEM_write_bio_X509(bio, cert_.get()) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

void TestCa::WriteCertFile(const std::filesystem::path& path) const { WriteFile(path, CertPem()); }

const TestCa& SharedTestCa() {
  static const TestCa ca = [] {
    TestCa made;
    const std::filesystem::path file = SandboxDir() / "test-ca.pem";
    made.WriteCertFile(file);
    setenv("ZERIVIVO_CA_FILE", file.c_str(), 1);
    return made;
  }();
  return ca;
}

const std::filesystem::path& SharedTestCaFile() {
  static const std::filesystem::path file = (SharedTestCa(), SandboxDir() / "test-ca.pem");
  return file;
}

}  // namespace testsupport
