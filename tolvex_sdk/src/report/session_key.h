#pragma once

#include <optional>
#include <string>
#include <string_view>

// The per-process session key of the reporting protocol: 16 characters whose bytes are the
// AES-128 key and IV of every package, sent to the service wrapped (RSA, PKCS #1 v1.5) under the
// service's public key.
namespace Tolvex {

struct SessionKeyPair {
  std::string wrapped_key;  // 172 Base64 characters: one 128-byte RSA block
  std::string key;          // 16 characters
};

// The process's pair, made on the first call and never changed afterwards: a generated key
// wrapped under ReportPublicKeyPem(), or the default pair when that fails.
const SessionKeyPair& SessionKey();

// The built-in fallback pair (a build setting): its wrapped key goes with BuiltInPublicKey().
SessionKeyPair DefaultSessionKey();

// A generated key (16 upper-case hexadecimal digits from 8 random bytes of the system) wrapped
// under the given PEM public key; nullopt when there are no random bytes, the key cannot be
// read or used, or the wrapped text is not 172 characters long.
std::optional<SessionKeyPair> GenerateSessionKey(std::string_view public_key_pem);

// GenerateSessionKey, or the default pair with a log message saying why.
SessionKeyPair MakeSessionKey(std::string_view public_key_pem);

// Base64 of `key` encrypted with RSA PKCS #1 v1.5 under the PEM public key; empty on failure.
std::string RsaWrapKey(std::string_view key, std::string_view public_key_pem);

// The reporting service's public key as built in (PEM, 268 characters).
std::string_view BuiltInPublicKey();

// The key in force: the file that ZERIVIVO_REPORT_PUBKEY names when it is set (empty text when
// it cannot be read), else BuiltInPublicKey().
std::string ReportPublicKeyPem();

}  // namespace Tolvex
