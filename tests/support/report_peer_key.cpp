#include "tests/support/report_peer_key.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/sandbox.h"
#include "utils/base64.h"

namespace testsupport {

ReportTestKey::ReportTestKey() : key_(EVP_RSA_gen(1024), EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("cannot make the test RSA key");
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio, key_.get()) != 1) {
    BIO_free(bio);
    throw std::runtime_error("cannot write the test public key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  public_pem_.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
}

const ReportTestKey& ReportTestKey::Instance() {
  static const ReportTestKey key;
  return key;
}

std::optional<std::string> ReportTestKey::Unwrap(std::string_view wrapped) const {
  const auto block = utils::Base64Decode(wrapped);
  if (!block) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                 EVP_PKEY_CTX_free);
  const auto* in = reinterpret_cast<const unsigned char*>(block->data());
  size_t size = 0;
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), nullptr, &size, in, block->size()) != 1) {
    return std::nullopt;
  }
  std::string key(size, '\0');
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(key.data()), &size, in, block->size()) != 1) {
    return std::nullopt;
  }
  key.resize(size);
  return key;
}

void UseReportTestKey() {
  const auto path = SandboxDir() / "report_pubkey.pem";
  std::ofstream(path, std::ios::binary) << ReportTestKey::Instance().public_pem();
  setenv("ZERIVIVO_REPORT_PUBKEY", path.c_str(), 1);
}

}  // namespace testsupport
