#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/dui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

// Pictures: PNG files from the skin (relative paths), PNG or JPEG files from disk (absolute paths
// of downloaded files), told apart by their content. Every picture's size is read from its header
// and checked before it is decoded, so a hostile file cannot make us allocate a huge image.
namespace dui {

inline constexpr int kMaxPictureSide = 4096;

class Skin;

class Picture {
 public:
  explicit Picture(cairo_surface_t* surface);  // takes the reference
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  cairo_surface_t* surface() const { return surface_; }
  Size size() const;

 private:
  cairo_surface_t* surface_;
};

enum class PictureError {
  kNone,
  kMissing,   // no such skin entry or file
  kNotPicture,  // neither a PNG (signature and IHDR header) nor a JPEG (start-of-image mark)
  kTooLarge,  // a side is 0 or above kMaxPictureSide by the header
  kCorrupt,   // the header was fine but decoding failed
};

std::string_view ToString(PictureError error);

struct PictureResult {
  std::shared_ptr<const Picture> picture;
  PictureError error = PictureError::kNone;
};

// Reads the width and height from a PNG header; kNone when they are acceptable.
PictureError CheckPngHeader(std::span<const unsigned char> bytes, Size* size);
// Header check, then decoding.
PictureResult DecodePng(std::span<const unsigned char> bytes);
// The same for a JPEG; a picture with damaged or missing data is kCorrupt.
PictureResult DecodeJpeg(std::span<const unsigned char> bytes);
// A PNG or a JPEG by its first bytes (the name says nothing).
PictureResult DecodePicture(std::span<const unsigned char> bytes);
// The PNG or JPEG file at `path`, read without following a link at its place; a file larger
// than a picture of the largest size can be is kTooLarge without being read.
PictureResult LoadPictureFile(const std::filesystem::path& path);

// The pictures one window has loaded, by path. Thread: the window's UI thread only.
class PictureCache {
 public:
  explicit PictureCache(std::shared_ptr<const Skin> skin) : skin_(std::move(skin)) {}

  // A missing picture is logged once per path; a refused one each time it is asked for.
  PictureResult Load(std::string_view path);

 private:
  std::shared_ptr<const Skin> skin_;
  std::map<std::string, std::shared_ptr<const Picture>, std::less<>> loaded_;
  std::set<std::string, std::less<>> missing_;
};

}  // namespace dui
