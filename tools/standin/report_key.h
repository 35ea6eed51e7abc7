#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// An RSA key pair of a reporting service (1024 bits, like the production key), made at run time.
// Clients wrap their session keys with its public half. Throws std::runtime_error when OpenSSL
// cannot make it.
class ReportKeyPair {
 public:
  ReportKeyPair();

  const std::string& public_pem() const { return public_pem_; }
  // The key inside a Base64 "tvx_key" (RSA, PKCS #1 v1.5); nullopt when it is not one.
  std::optional<std::string> Unwrap(std::string_view wrapped) const;

 private:
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::string public_pem_;
};

}  // namespace standin
