/*
 * Computes file digests by reading 64 KiB chunks into a digest object that offers update and
 * finish. EvpDigest wraps an OpenSSL EVP context for MD5, SHA-1 and SHA-256, and Crc32Digest wraps
 * zlib's CRC-32. HashStream drives the read loop over a stream, and HashPath opens the file, runs
 * that loop and closes the file again. Each public function pairs one algorithm with one of the
 * two forms, and GetFileHash picks among them by hash type through Dispatch.
 */
#include "segdl/hash.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

#include "segdl/files.h"

namespace segdl {
namespace {

// Large enough to keep the per-chunk cost (the stop test, the digest call) small, small enough
// that a stop ends a digest at once.
constexpr size_t kChunkBytes = 64 * 1024;

struct EvpContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A digest of OpenSSL's EVP interface.
class EvpDigest {
 public:
  explicit EvpDigest(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
    // ok_ records the first failure. Later updates then do nothing, and finish reports the
    // failure.
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), type, nullptr) == 1;
  }
  void update(const unsigned char* data, size_t length) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
  }
  bool finish(std::string& digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), value, &length) != 1) return false;
    digest.clear();
    // Each byte becomes two lower-case hex digits, so the 16 bytes of an MD5 give 32 characters.
    for (unsigned int i = 0; i < length; ++i) digest += fmt::format("{:02x}", value[i]);
    return true;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> context_;
  bool ok_ = false;
};

// zlib's CRC-32 (reflected polynomial 0xEDB88320, initial value and final complement all ones).
class Crc32Digest {
 public:
  void update(const unsigned char* data, size_t length) { crc_ = crc32_z(crc_, data, length); }
  bool finish(std::string& digest) {
    // The value is zero-padded to eight digits, so a CRC of 0x1a2b prints as "00001a2b".
    digest = fmt::format("{:08x}", crc_);
    return true;
  }

 private:
  // Calling crc32_z with a null buffer returns zlib's initial CRC value.
  uLong crc_ = crc32_z(0, nullptr, 0);
};

bool StopSeen(const Options& options) {
  return options.stop_event.isSet() || (options.user_stop_event != nullptr && options.user_stop_event->isSet());
}

template <typename Digest>
Result HashStream(FILE* stream, const Options& options, Digest&& hasher, std::string& digest) {
  // Rewinds first, so the stream form always digests from the first byte, whatever was read
  // before.
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return Result::CALCULATE_HASH_FAILED;
  auto chunk = std::make_unique<unsigned char[]>(kChunkBytes);
  size_t got;
  while ((got = std::fread(chunk.get(), 1, kChunkBytes, stream)) > 0) {
    // The stop test follows each read, so a stop costs at most one 64 KiB read. An empty file
    // never reaches the test.
    if (StopSeen(options)) return Result::CANCELED;
    hasher.update(chunk.get(), got);
  }
  // A zero return from fread means either the end or an error. ferror tells them apart, so a read
  // fault is not digested as a shorter file.
  if (std::ferror(stream) != 0) return Result::CALCULATE_HASH_FAILED;
  return hasher.finish(digest) ? Result::SUCCESSED : Result::CALCULATE_HASH_FAILED;
}

template <typename Digest>
Result HashPath(const std::string& path, const Options& options, Digest&& hasher, std::string& digest) {
  FILE* stream = OpenFile(path, "rb");
  if (stream == nullptr) return Result::CALCULATE_HASH_FAILED;
  const Result result = HashStream(stream, options, std::forward<Digest>(hasher), digest);
  // The file is closed on every result, CANCELED included.
  std::fclose(stream);
  return result;
}

}  // namespace

Result GetFileMd5(const std::string& path, const Options& options, std::string& digest) {
  return HashPath(path, options, EvpDigest(EVP_md5()), digest);
}
Result GetFileMd5(FILE* stream, const Options& options, std::string& digest) {
  return HashStream(stream, options, EvpDigest(EVP_md5()), digest);
}
Result GetFileCrc32(const std::string& path, const Options& options, std::string& digest) {
  return HashPath(path, options, Crc32Digest(), digest);
}
Result GetFileCrc32(FILE* stream, const Options& options, std::string& digest) {
  return HashStream(stream, options, Crc32Digest(), digest);
}
Result GetFileSha1(const std::string& path, const Options& options, std::string& digest) {
  return HashPath(path, options, EvpDigest(EVP_sha1()), digest);
}
Result GetFileSha1(FILE* stream, const Options& options, std::string& digest) {
  return HashStream(stream, options, EvpDigest(EVP_sha1()), digest);
}
Result GetFileSha256(const std::string& path, const Options& options, std::string& digest) {
  return HashPath(path, options, EvpDigest(EVP_sha256()), digest);
}
Result GetFileSha256(FILE* stream, const Options& options, std::string& digest) {
  return HashStream(stream, options, EvpDigest(EVP_sha256()), digest);
}

namespace {

template <typename Input>
Result Dispatch(int32_t hash_type, Input input, const Options& options, std::string& digest) {
  switch (hash_type) {
    case HASH_MD5:
      return GetFileMd5(input, options, digest);
    case HASH_CRC32:
      return GetFileCrc32(input, options, digest);
    case HASH_SHA1:
      return GetFileSha1(input, options, digest);
    case HASH_SHA256:
      return GetFileSha256(input, options, digest);
    default:
      // An unknown type returns without touching digest.
      return Result::CALCULATE_HASH_FAILED;
  }
}

}  // namespace

Result GetFileHash(int32_t hash_type, const std::string& path, const Options& options, std::string& digest) {
  // The explicit template argument makes Input a reference, so the path is not copied.
  return Dispatch<const std::string&>(hash_type, path, options, digest);
}
Result GetFileHash(int32_t hash_type, FILE* stream, const Options& options, std::string& digest) {
  return Dispatch<FILE*>(hash_type, stream, options, digest);
}

}  // namespace segdl
