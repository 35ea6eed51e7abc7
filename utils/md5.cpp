#include "utils/md5.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "utils/text.h"

namespace utils {

namespace {

constexpr size_t kFileBlockSize = 65536;
// What GetFileMd5 gives for a file it cannot read; never equal to a digest text.
constexpr char kFailed[] = "null";

}  // namespace

void MD5Context::Free::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

void MD5Init(MD5Context& context) {
  if (!context.evp_) context.evp_.reset(EVP_MD_CTX_new());
  context.ready_ = context.evp_ && EVP_DigestInit_ex(context.evp_.get(), EVP_md5(), nullptr) == 1;
}

void MD5Update(MD5Context& context, const void* input, uint32_t length) {
  if (context.ready_) context.ready_ = EVP_DigestUpdate(context.evp_.get(), input, length) == 1;
}

bool MD5Final(uint8_t digest[16], MD5Context& context) {
  const bool ok = context.ready_ && EVP_DigestFinal_ex(context.evp_.get(), digest, nullptr) == 1;
  if (!ok) std::memset(digest, 0, 16);
  if (context.evp_) EVP_MD_CTX_reset(context.evp_.get());  // also wipes the digest state
  context.ready_ = false;
  return ok;
}

std::string GetFileMd5(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return kFailed;

  MD5Context context;
  MD5Init(context);
  std::vector<char> block(kFileBlockSize);
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    MD5Update(context, block.data(), static_cast<uint32_t>(in.gcount()));
    // A short read at the end sets end-of-file. A read error (a folder opens but cannot be
    // read) sets no end-of-file, so it has to end the loop on its own.
    if (in.bad()) return kFailed;
    if (in.eof()) break;
    if (in.fail()) return kFailed;
  }
  uint8_t digest[16];
  if (!MD5Final(digest, context)) return kFailed;
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

}  // namespace utils
