#pragma once

#include "platform/dui/control.h"
#include "platform/dui/layout_builder.h"

typedef struct _cairo_surface cairo_surface_t;

namespace dui {

// Paints a window's frame: its controls inside the rounded client area of `size` and, `with_shadow`,
// the shadow in a margin of layout.shadow_size pixels around it (else no margin). The caller owns
// the returned ARGB32 surface.
cairo_surface_t* PaintFrame(Control& root, const WindowLayout& layout, Size size, bool with_shadow);

}  // namespace dui
