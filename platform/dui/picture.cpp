/*
 * Turns picture bytes, from skin entries or from files on disk, into cairo surfaces. The size
 * declared in the header is checked before any pixels are decoded. PNGs are decoded through
 * cairo's stream reader, and JPEGs are recognised by their first bytes. PictureCache::Load routes
 * each path: absolute paths go through ReadFile and DecodePicture, relative ones through the skin
 * and DecodePng. Successes are kept by path, and missing paths are remembered so each is logged
 * once. Any other error is logged on every call.
 */
#include "platform/dui/picture.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dui/log.h"
#include "platform/dui/skin.h"

namespace dui {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Start of image, then the first marker's lead byte.
constexpr unsigned char kJpegStart[3] = {0xff, 0xd8, 0xff};
// Signature, IHDR length and type, width and height.
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 4 + 4;
// A downloaded picture larger than this cannot be a 4096 x 4096 picture worth showing.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

// Reads the most significant byte first, which is how PNG stores lengths and sizes; for example,
// the bytes 00 00 00 0d give 13.
uint32_t ReadBigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct ReadCursor {
  std::span<const unsigned char> bytes;
  size_t offset = 0;
};

// This is cairo's read callback, and it must supply all `length` bytes or fail. A request that
// runs past the end of the span returns a read error, so cairo reports the stream as damaged
// instead of reading beyond it. The subtraction cannot wrap, because offset only grows by lengths
// that were already checked to fit.
cairo_status_t ReadFromCursor(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  if (cursor->bytes.size() - cursor->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->bytes.data() + cursor->offset, length);
  cursor->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

enum class FileRead { kOk, kMissing, kTooLarge };

// The whole regular file at `path`; a link at its place counts as missing. O_NONBLOCK: a FIFO
// planted there must not hold the open.
FileRead ReadFile(const std::filesystem::path& path, std::vector<unsigned char>* out) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and that failure is reported as kMissing.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileRead::kMissing;
  FileRead result = FileRead::kOk;
  struct stat info {};
  // fstat runs on the descriptor itself, so the type and size checked belong to the file that was
  // actually opened.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = FileRead::kMissing;
  } else if (info.st_size > kMaxFileBytes) {
    result = FileRead::kTooLarge;
  } else {
    out->resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = read(fd, out->data() + got, out->size() - got);
      // An interrupted read is retried. End of file (0) or any other error stops the loop with
      // whatever has been read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that shrank while read is read as far as it went: the decoder finds it damaged.
    out->resize(got);
  }
  close(fd);
  return result;
}

}  // namespace

Picture::Picture(cairo_surface_t* surface) : surface_(surface) {}
Picture::~Picture() { cairo_surface_destroy(surface_); }

Size Picture::size() const {
  return {cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)};
}

std::string_view ToString(PictureError error) {
  switch (error) {
    case PictureError::kNone: return "ok";
    case PictureError::kMissing: return "missing";
    case PictureError::kNotPicture: return "not a PNG or JPEG picture";
    case PictureError::kTooLarge: return "too large";
    case PictureError::kCorrupt: return "damaged";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

PictureError CheckPngHeader(std::span<const unsigned char> bytes, Size* size) {
  // Checks four things: the 8-byte signature, an IHDR chunk length of 13 at offset 8, and the
  // chunk type "IHDR" at offset 12. Width and height then follow at offsets 16 and 20, which is
  // why 24 bytes are needed.
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kPngSignature, 8) != 0 ||
      ReadBigEndian(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return PictureError::kNotPicture;
  }
  uint32_t width = ReadBigEndian(bytes.data() + 16);
  uint32_t height = ReadBigEndian(bytes.data() + 20);
  // A side of 0 is refused as kTooLarge too. For example, a width of 5000 with a height of 10 is
  // kTooLarge.
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return PictureError::kTooLarge;
  }
  *size = {static_cast<int>(width), static_cast<int>(height)};
  return PictureError::kNone;
}

PictureResult DecodePng(std::span<const unsigned char> bytes) {
  Size size;
  // The header check runs first, so cairo never allocates a surface for an oversized picture.
  if (PictureError error = CheckPngHeader(bytes, &size); error != PictureError::kNone) return {nullptr, error};
  ReadCursor cursor{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&ReadFromCursor, &cursor);
  // On failure cairo returns an error surface rather than null, and that surface still has to be
  // destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {nullptr, PictureError::kCorrupt};
  }
  return {std::make_shared<Picture>(surface), PictureError::kNone};
}

PictureResult DecodePicture(std::span<const unsigned char> bytes) {
  // Anything that does not start with the JPEG bytes goes to DecodePng. Its header check turns
  // bytes that are neither format, including inputs shorter than three bytes, into kNotPicture.
  if (bytes.size() >= sizeof kJpegStart && std::memcmp(bytes.data(), kJpegStart, sizeof kJpegStart) == 0) {
    return DecodeJpeg(bytes);
  }
  return DecodePng(bytes);
}

PictureResult LoadPictureFile(const std::filesystem::path& path) {
  std::vector<unsigned char> file;
  switch (ReadFile(path, &file)) {
    case FileRead::kOk: return DecodePicture(file);
    case FileRead::kMissing: return {nullptr, PictureError::kMissing};
    case FileRead::kTooLarge: return {nullptr, PictureError::kTooLarge};
  }
  // Reached only for a value outside the listed enumerators, which is treated as missing.
  return {nullptr, PictureError::kMissing};
}

PictureResult PictureCache::Load(std::string_view path) {
  // A cache hit returns the shared picture without touching the disk or the skin.
  if (auto it = loaded_.find(path); it != loaded_.end()) return {it->second, PictureError::kNone};
  // A file on disk may appear later (a download that finishes); a skin entry never does.
  bool on_disk = path.starts_with("/");
  // Only skin misses are answered from missing_. A path on disk is tried again on every call, so a
  // file that appears later still loads.
  if (!on_disk && missing_.contains(path)) return {nullptr, PictureError::kMissing};

  PictureResult result;
  if (on_disk) {
    result = LoadPictureFile(std::filesystem::path(path));
  } else if (auto entry = skin_ ? skin_->Find(path) : std::nullopt) {
    // Skin entries are decoded as PNG only, so a JPEG in the skin is refused as kNotPicture.
    result = DecodePng(*entry);
  } else {
    result.error = PictureError::kMissing;
  }

  if (result.error == PictureError::kMissing) {
    // emplace reports false for a path that is already recorded, which keeps the log to one line
    // per missing path.
    if (missing_.emplace(path).second) Log("picture \"{}\" is missing; it draws nothing", path);
  } else if (result.error != PictureError::kNone) {
    Log("picture \"{}\" refused: {}", path, ToString(result.error));
  } else {
    // Only successes are cached, so a refused picture is read and logged again on each Load.
    loaded_.emplace(std::string(path), result.picture);
  }
  return result;
}

}  // namespace dui
