#include "tolvex_sdk/src/report/gzip.h"

#include <zlib.h>

#include <limits>

namespace Tolvex {
namespace {

constexpr size_t kChunk = 16384;

// A gzip deflate state kept per thread and reset for each member: setting one up allocates and
// clears about a quarter of a megabyte, more than compressing a whole package costs.
class Deflater {
 public:
  Deflater() { ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The state, ready for a new member; null when it cannot be had.
  z_stream* Fresh() { return ready_ && deflateReset(&stream_) == Z_OK ? &stream_ : nullptr; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

int GzipCompress(std::string_view in, std::string& out) {
  if (in.size() > std::numeric_limits<uInt>::max()) return -1;
  thread_local Deflater deflater;
  z_stream* const stream = deflater.Fresh();
  if (stream == nullptr) return -1;
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream->avail_in = static_cast<uInt>(in.size());
  int rc;
  unsigned char chunk[kChunk];
  do {
    stream->next_out = chunk;
    stream->avail_out = kChunk;
    rc = deflate(stream, Z_FINISH);
    out.append(reinterpret_cast<const char*>(chunk), kChunk - stream->avail_out);
  } while (rc == Z_OK && stream->avail_out == 0);
  // Anything but the member's end (a stream error, or output that stopped early) is a failure:
  // a package is never sent with a cut-off body.
  return rc == Z_STREAM_END ? 1 : -1;
}

int GzipDecompress(std::string_view in, std::string& out, size_t limit) {
  if (in.size() > std::numeric_limits<uInt>::max()) return -1;
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return -1;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  size_t produced = 0;
  unsigned char chunk[kChunk];
  for (;;) {
    stream.next_out = chunk;
    stream.avail_out = kChunk;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      inflateEnd(&stream);
      return -1;
    }
    const size_t n = kChunk - stream.avail_out;
    produced += n;
    if (produced > limit) {
      inflateEnd(&stream);
      return -1;
    }
    out.append(reinterpret_cast<const char*>(chunk), n);
    if (rc == Z_STREAM_END || stream.avail_out != 0) break;
  }
  return inflateEnd(&stream) == Z_OK ? 0 : -1;
}

}  // namespace Tolvex
