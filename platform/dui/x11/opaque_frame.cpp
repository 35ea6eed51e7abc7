#include "platform/dui/x11/opaque_frame.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace dui::x11 {
namespace {

using Runs = std::vector<std::pair<int, int>>;  // [begin, end) of covered pixels in a row

}  // namespace

std::vector<XRectangle> FlattenForOpaqueWindow(cairo_surface_t* client) {
  cairo_surface_flush(client);
  const int width = cairo_image_surface_get_width(client);
  const int height = cairo_image_surface_get_height(client);
  const int stride = cairo_image_surface_get_stride(client);
  unsigned char* data = cairo_image_surface_get_data(client);
  std::vector<XRectangle> outline;
  Runs previous;
  size_t previous_first = 0;  // the index in `outline` of the previous row's first rectangle
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    Runs runs;
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = row[x];
      const uint32_t alpha = pixel >> 24;
      if (alpha >= 0x80) {
        if (!runs.empty() && runs.back().second == x) {
          ++runs.back().second;
        } else {
          runs.emplace_back(x, x + 1);
        }
      }
      if (alpha == 0 || alpha == 0xff) continue;
      // Cairo keeps colours multiplied by alpha: divided out, they are whole again.
      uint32_t out = 0xff000000u;
      for (int shift : {16, 8, 0}) out |= ((((pixel >> shift) & 0xff) * 0xff + alpha / 2) / alpha) << shift;
      row[x] = out;
    }
    // A row like the one above makes that row's rectangles one pixel taller.
    if (y > 0 && runs == previous) {
      for (size_t i = previous_first; i < outline.size(); ++i) ++outline[i].height;
      continue;
    }
    previous_first = outline.size();
    for (const auto& [begin, end] : runs) {
      outline.push_back(XRectangle{static_cast<short>(begin), static_cast<short>(y),
                                   static_cast<unsigned short>(end - begin), 1});
    }
    previous = std::move(runs);
  }
  cairo_surface_mark_dirty(client);
  return outline;
}

}  // namespace dui::x11
