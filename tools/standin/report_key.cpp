/*
 * Holds an RSA key pair generated when the object is built, with its public half exported once as
 * PEM. Unwrap uses the private half to recover session keys that clients encrypted with that
 * public key and Base64-encoded.
 */
#include "tools/standin/report_key.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "utils/base64.h"

namespace standin {

ReportKeyPair::ReportKeyPair() : key_(EVP_RSA_gen(1024), EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("cannot make the reporting RSA key");
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio, key_.get()) != 1) {
    BIO_free(bio);
    throw std::runtime_error("cannot write the reporting public key");
  }
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer, so the PEM is copied into public_pem_
  // before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  public_pem_.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
}

std::optional<std::string> ReportKeyPair::Unwrap(std::string_view wrapped) const {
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
  // The plaintext can be shorter than that bound, so the string is cut to the size the second call
  // wrote.
  key.resize(size);
  return key;
}

}  // namespace standin
