#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace utils {

// Incremental MD5 (RFC 1321) on OpenSSL's digest. Start with MD5Init, feed the message with
// MD5Update, finish with MD5Final; the same context can be started again afterwards.
class MD5Context {
 public:
  MD5Context() = default;

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp_;
  bool ready_ = false;  // started and no digest call has failed since

  friend void MD5Init(MD5Context& context);
  friend void MD5Update(MD5Context& context, const void* input, uint32_t length);
  friend bool MD5Final(uint8_t digest[16], MD5Context& context);
};

void MD5Init(MD5Context& context);
// Larger inputs are fed in pieces.
void MD5Update(MD5Context& context, const void* input, uint32_t length);
// Writes the 16 digest bytes and clears the context's state. False, with 16 zero bytes written,
// when the context was not started or the digest library failed.
[[nodiscard]] bool MD5Final(uint8_t digest[16], MD5Context& context);

// MD5 of a whole file as 32 upper-case hexadecimal characters, or "null" when the file cannot
// be opened or read to its end (a folder, for example).
std::string GetFileMd5(const std::filesystem::path& path);

}  // namespace utils
