/*
 * Wraps OpenSSL's EVP interface for AES-128 in CBC mode. Both public functions go through Run,
 * which checks the key and the input length, builds a fresh cipher context for the call, and
 * returns either the whole output or nullopt.
 */
#include "tolvex_sdk/src/report/aes_cbc.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace Tolvex {
namespace {

// The block size, which is also the only key length Run accepts.
constexpr size_t kBlock = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::string> Run(std::string_view in, std::string_view key, bool encrypt) {
  // EVP_CipherUpdate takes an int length, and the output below needs one more block than the
  // input, so the bound keeps in.size() + kBlock within int.
  if (key.size() != kBlock || in.size() > static_cast<size_t>(std::numeric_limits<int>::max()) - kBlock) {
    return std::nullopt;
  }
  // The deleter frees the context on every return path, including the failure returns.
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // The key bytes serve as both key and IV. Padding is on only for encryption, so decryption
  // leaves the PKCS #7 bytes in its output.
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, key_bytes, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // Encryption padding adds 1 to 16 bytes. For example, 20 input bytes give 32 output bytes, which
  // fits in the 36 allotted here.
  std::string out(in.size() + kBlock, '\0');
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  int final_written = 0;
  if (EVP_CipherUpdate(context.get(), out_bytes, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out_bytes + written, &final_written) != 1) {
    return std::nullopt;
  }
  // Trims the buffer to what Update and Final actually wrote.
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

}  // namespace

std::optional<std::string> AesCbcEncrypt(std::string_view plain, std::string_view key) {
  return Run(plain, key, true);
}

std::optional<std::string> AesCbcDecrypt(std::string_view cipher, std::string_view key) {
  // With padding off, a trailing partial block is refused here before any cipher state is made.
  if (cipher.size() % kBlock != 0) return std::nullopt;
  return Run(cipher, key, false);
}

}  // namespace Tolvex
