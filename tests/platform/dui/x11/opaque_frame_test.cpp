// A frame for a window without alpha: partly covered pixels brought to full strength, and the
// outline of the pixels at least half covered as row bands for the Shape extension.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include "platform/dui/x11/opaque_frame.h"

namespace {

struct Band {
  int x, y, width, height;
  bool operator==(const Band&) const = default;
};

std::vector<Band> Bands(const std::vector<XRectangle>& outline) {
  std::vector<Band> bands;
  for (const XRectangle& r : outline) bands.push_back({r.x, r.y, r.width, r.height});
  return bands;
}

// An ARGB32 image from rows of premultiplied pixels.
cairo_surface_t* Image(const std::vector<std::vector<uint32_t>>& rows) {
  const int width = static_cast<int>(rows[0].size());
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, static_cast<int>(rows.size()));
  cairo_surface_flush(image);
  for (size_t y = 0; y < rows.size(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image));
    for (int x = 0; x < width; ++x) row[x] = rows[y][x];
  }
  cairo_surface_mark_dirty(image);
  return image;
}

uint32_t At(cairo_surface_t* image, int x, int y) {
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                           y * cairo_image_surface_get_stride(image))[x];
}

TEST(OpaqueFrame, TheOutlineKeepsHalfCoveredPixelsInBandsOfEqualRows) {
  constexpr uint32_t kOff = 0x00000000;
  constexpr uint32_t kFaint = 0x40101010;  // a quarter covered: cut off
  constexpr uint32_t kHalf = 0x80804000;   // half covered orange
  constexpr uint32_t kFull = 0xff336699;
  cairo_surface_t* image = Image({
      {kOff, kFaint, kHalf, kFull, kFull, kOff},   // a rounded top: one run
      {kOff, kFaint, kHalf, kFull, kFull, kOff},   // the same again: the band grows
      {kFull, kFull, kOff, kOff, kFull, kFull},    // two runs around a hole
      {kFull, kFull, kFull, kFull, kFull, kFull},  // the whole row
  });
  const std::vector<Band> bands = Bands(dui::x11::FlattenForOpaqueWindow(image));
  EXPECT_EQ(bands, (std::vector<Band>{{2, 0, 3, 2}, {0, 2, 2, 1}, {4, 2, 2, 1}, {0, 3, 6, 1}}));

  EXPECT_EQ(At(image, 2, 0), 0xffff8000u) << "the half covered pixel at full strength";
  EXPECT_EQ(At(image, 3, 0), kFull) << "opaque pixels stay as they are";
  EXPECT_EQ(At(image, 0, 0), kOff) << "empty pixels stay empty";
  cairo_surface_destroy(image);
}

TEST(OpaqueFrame, AnEmptyFrameHasNoOutline) {
  cairo_surface_t* image = Image({{0, 0}, {0, 0}});
  EXPECT_TRUE(dui::x11::FlattenForOpaqueWindow(image).empty());
  cairo_surface_destroy(image);
}

}  // namespace
