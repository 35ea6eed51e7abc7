/*
 * Makes the process's session key: 8 system-random bytes as 16 hexadecimal characters, wrapped
 * with RSA PKCS #1 v1.5 under the service's public key and Base64-encoded. The public key comes
 * from the file named in the settings or from the built-in PEM. When any step fails, the
 * build-time default pair is used instead. SessionKey() builds the pair on first use and keeps it
 * for the rest of the process.
 */
#include "tolvex_sdk/src/report/session_key.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/random.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/fs/settings.h"
#include "tolvex_sdk/src/report/report_log.h"
#include "utils/base64.h"

namespace Tolvex {
namespace {

constexpr size_t kWrappedKeySize = 172;

constexpr std::string_view kBuiltInPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDQXDXoCF4fhkvEzoFCwpJUAOs5NJlOipPb92lQQGeplkuLIzwWUaGjIwpR"
    "JMMRCEo+oxehKxvEY7eHMjlW2XA69pUbR083O9gN71b8Lad6963Osg4dr2pTlQXyyB+7dtCMohh5y8gQdUgNwoOsXwFjuXh2"
    "zmA9NdxnBSmquB6BrwIDAQAB\n"
    "-----END PUBLIC KEY-----";

// Deleters that let unique_ptr free the OpenSSL objects on each of Wrap's early returns.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

bool SystemRandom(unsigned char* bytes, size_t n) {
  size_t got = 0;
  // getrandom can return fewer bytes than asked for or fail with EINTR; the loop keeps asking
  // until all n bytes are filled, and any other error gives false.
  while (got < n) {
    const ssize_t rc = getrandom(bytes + got, n - got, 0);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(rc);
  }
  return true;
}

std::string Wrap(std::string_view key, std::string_view public_key_pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return {};
  std::unique_ptr<EVP_PKEY, KeyFree> public_key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // Only an RSA key is accepted; a key of any other type makes Wrap return empty text.
  if (!public_key || EVP_PKEY_get_base_id(public_key.get()) != EVP_PKEY_RSA) return {};
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(public_key.get(), nullptr));
  size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(key.data());
  // The first EVP_PKEY_encrypt call passes null output to ask only for the output size; the second
  // call below does the encryption.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), nullptr, &size, in, key.size()) != 1) {
    return {};
  }
  std::string wrapped(size, '\0');
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &size, in, key.size()) != 1) {
    return {};
  }
  // The second call sets size to the number of bytes actually written, and the buffer is trimmed
  // to that.
  wrapped.resize(size);
  return utils::Base64Encode(wrapped);
}

}  // namespace

std::string_view BuiltInPublicKey() { return kBuiltInPublicKey; }

SessionKeyPair DefaultSessionKey() { return {ZV_REPORT_DEFAULT_WRAPPED_KEY, ZV_REPORT_DEFAULT_SESSION_KEY}; }

std::string RsaWrapKey(std::string_view key, std::string_view public_key_pem) {
  std::string wrapped = Wrap(key, public_key_pem);
  ERR_clear_error();  // leave nothing of a failure on this thread's OpenSSL error queue
  return wrapped;
}

std::optional<SessionKeyPair> GenerateSessionKey(std::string_view public_key_pem) {
  unsigned char bytes[8];
  if (!SystemRandom(bytes, sizeof bytes)) return std::nullopt;
  SessionKeyPair pair;
  // Each byte becomes two upper-case hexadecimal digits, so the key has 16 characters: the bytes
  // 0x0A 0xFF give "0AFF".
  pair.key = fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", bytes[0], bytes[1], bytes[2], bytes[3],
                         bytes[4], bytes[5], bytes[6], bytes[7]);
  pair.wrapped_key = RsaWrapKey(pair.key, public_key_pem);
  // A 128-byte RSA block gives 4 × ⌈128/3⌉ = 172 Base64 characters; an empty result or a block of
  // another size fails this check.
  if (pair.wrapped_key.size() != kWrappedKeySize) return std::nullopt;
  return pair;
}

SessionKeyPair MakeSessionKey(std::string_view public_key_pem) {
  if (auto pair = GenerateSessionKey(public_key_pem)) return *pair;
  ReportLog(kReportLogWarn,
            "no session key could be made under the reporting service's public key: using the built-in "
            "default key pair");
  return DefaultSessionKey();
}

const SessionKeyPair& SessionKey() {
  // Never destroyed: a report made on a thread that outlives main still encrypts with it.
  static const auto* const pair = new SessionKeyPair(MakeSessionKey(ReportPublicKeyPem()));
  return *pair;
}

std::string ReportPublicKeyPem() {
  const auto& file = platform::fs::CurrentSettings().report_pubkey;
  // With no file set, the built-in key is used.
  if (!file) return std::string(kBuiltInPublicKey);
  std::ifstream in(*file, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An unreadable or empty file gives empty text; wrapping under it then fails, and MakeSessionKey
  // falls back to the default pair.
  if (text.empty()) {
    ReportLog(kReportLogError, fmt::format("the reporting public key file {} cannot be read", file->string()));
  }
  return text;
}

}  // namespace Tolvex
