/*
 * Renders a window's whole frame into a new ARGB32 image: an optional soft shadow in rings around
 * the client area, then the control tree clipped to a rounded rectangle. The returned surface
 * carries the reference from its creation, and that reference passes to the caller.
 */
#include "platform/dui/frame.h"

#include <cairo.h>

#include <cmath>

namespace dui {
namespace {

// A radius of zero or less gives a plain rectangle. Otherwise four quarter arcs run clockwise from
// the top-right corner.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

cairo_surface_t* PaintFrame(Control& root, const WindowLayout& layout, Size size, bool with_shadow) {
  // Outside the rounded corners the shadow would lie inside the client area: without a shadow
  // those pixels stay transparent.
  int margin = with_shadow ? layout.shadow_size : 0;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width + 2 * margin, size.height + 2 * margin);
  cairo_t* cr = cairo_create(surface);

  // The shadow fades out over the margin: one ring per pixel, darkest next to the window.
  Argb colour = layout.shadow_colour;
  // The shadow's alpha is the colour's own alpha scaled by shadow_darkness out of 255. For
  // example, alpha 0xff and darkness 128 give about 0.5.
  double alpha = ((colour >> 24) & 0xff) / 255.0 * layout.shadow_darkness / 255.0;
  for (int ring = margin; ring >= 1; --ring) {
    // The weight falls from 1 at the innermost ring to 1/margin at the outermost; with margin 4,
    // the rings get 1, 0.75, 0.5 and 0.25. With margin 0 the loop never runs, so the divisions by
    // margin never happen.
    double weight = 1.0 - static_cast<double>(ring - 1) / margin;
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                          (colour & 0xff) / 255.0, alpha * weight / margin * 2);
    RoundedRect(cr, margin - ring, margin - ring, size.width + 2 * ring, size.height + 2 * ring,
                layout.round_corner + ring);
    RoundedRect(cr, margin - ring + 1, margin - ring + 1, size.width + 2 * ring - 2, size.height + 2 * ring - 2,
                layout.round_corner + ring - 1);
    // Even-odd filling of the two nested paths paints only the one-pixel band between them.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  }
  // Resets the fill rule to winding, so the clip path below is not built under even-odd.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

  cairo_translate(cr, margin, margin);
  RoundedRect(cr, 0, 0, size.width, size.height, layout.round_corner);
  cairo_clip(cr);
  PaintContext context{cr, layout.fonts};
  root.Paint(context, Rect{0, 0, size.width, size.height});
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace dui
