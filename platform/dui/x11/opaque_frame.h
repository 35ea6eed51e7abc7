#pragma once

#include <X11/Xlib.h>

#include <vector>

typedef struct _cairo_surface cairo_surface_t;

// A frame for a window without alpha (no compositing manager runs to blend it): its pixels shown
// at full strength, its outline cut by the X Shape extension.
namespace dui::x11 {

// Brings every pixel of the ARGB32 image `client` to full strength in place: nothing beneath can
// show through a partly covered pixel, so it shows its own colour rather than a darkened one.
// Returns the pixels that were at least half covered, as rectangles banded by rows (the order
// XShapeCombineRectangles calls YXBanded): the window's outline.
std::vector<XRectangle> FlattenForOpaqueWindow(cairo_surface_t* client);

}  // namespace dui::x11
